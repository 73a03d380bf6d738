// The identities of the ZBM codec: its class, its container format, its
// vendor, and the names and patterns its registration gives WIC and
// Explorer. Shared by the COM classes, the registration and the tests.
#pragma once

#include <windows.h>

// The decoder's class (IWICBitmapDecoder).
constexpr GUID kZbmDecoderClsid = {0x82a4ce32, 0x8307, 0x4360, {0xb2, 0x15, 0xec, 0xbd, 0x11, 0x74, 0xba, 0xd7}};
// The container format that GetContainerFormat gives.
constexpr GUID kZbmContainerFormat = {0x43bc6e6e, 0xa64b, 0x471d, {0xa1, 0xc7, 0x41, 0x63, 0x9d, 0xc0, 0x47, 0x07}};
// The vendor of the codec, as WIC's component info reports it.
constexpr GUID kZbmCodecVendor = {0x9355db25, 0xdc69, 0x4f39, {0x80, 0x23, 0x7c, 0xd7, 0x69, 0x78, 0xc7, 0xa4}};

constexpr wchar_t kZbmDecoderClsidText[] = L"{82A4CE32-8307-4360-B215-ECBD1174BAD7}";
constexpr wchar_t kZbmContainerFormatText[] = L"{43BC6E6E-A64B-471D-A1C7-41639DC04707}";
constexpr wchar_t kZbmCodecVendorText[] = L"{9355DB25-DC69-4F39-8023-7CD76978C7A4}";

constexpr wchar_t kZbmDecoderName[] = L"ZBM Decoder";
constexpr wchar_t kZbmCodecAuthor[] = L"Q4V Load";
constexpr wchar_t kZbmExtension[] = L".zbm";
constexpr wchar_t kZbmMimeType[] = L"image/x-zbm";

// The six bytes every ZBM file starts with: "amp_", 01, 00.
constexpr BYTE kZbmPattern[6] = {0x61, 0x6D, 0x70, 0x5F, 0x01, 0x00};
