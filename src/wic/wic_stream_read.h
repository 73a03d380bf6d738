// A ZBM file from the IStream a WIC client hands the decoder, through the
// core's row reader, into the decoder's picture.
#pragma once

#include <objidl.h>

#include "wic/wic_picture.h"

// Reads the file that stream holds, from the stream's start (where WIC
// matched the signature) to the size the stream reports, in pieces of
// checked counts. S_OK: picture holds every row. Otherwise
// WINCODEC_ERR_UNKNOWNIMAGEFORMAT (no ZBM signature), WINCODEC_ERR_BADIMAGE
// (a file the core refuses), E_OUTOFMEMORY (the picture or the reader's
// buffers could not be had, or the picture is past kLargestPictureBytes), WINCODEC_ERR_STREAMREAD (a read that claims more than was
// asked), or the stream's own failure.
HRESULT ReadZbmStream(IStream* stream, ZbmPicture* picture);

// Whether the stream starts with the ZBM signature; the stream is left
// where it was.
HRESULT StreamHasZbmSignature(IStream* stream, bool* has);
