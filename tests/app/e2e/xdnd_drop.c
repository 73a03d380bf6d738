/* xdnd_drop: drops files on an X window the way a file manager does, with
 * the XDND protocol (version 5): enter, position, drop, then the file list
 * as text/uri-list when the target asks for it.
 *   xdnd_drop WINDOW FILE...      WINDOW is an X window id (decimal or 0x)
 * Exit code 0 when the target accepted and finished the drop, 1 otherwise.
 * Built by the end-to-end driver with the host's C compiler and libX11. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

static Display* display;
static Atom aAware, aEnter, aPosition, aStatus, aDrop, aFinished, aLeave, aSelection, aUriList,
    aActionCopy;

/* Sends one XDND client message. The first data slot carries the source window in each of them, so
   callers pass only the other four. Format 32 data is an array of long in Xlib, even where long
   has 64 bits. */
static void Send(Window target, Window source, Atom type, long l1, long l2, long l3, long l4) {
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.display = display;
  e.xclient.window = target;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)source;
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  XSendEvent(display, target, False, NoEventMask, &e);
  XFlush(display);
}

static double Now(void) {
  struct timeval tv;
  gettimeofday(&tv, NULL);
  return tv.tv_sec + tv.tv_usec / 1e6;
}

/* "file:///a/b\r\n" for each file, with bytes outside the safe set escaped. */
static char* UriList(int count, char** files) {
  size_t size = 1;
  for (int i = 0; i < count; i++) size += 8 + 3 * strlen(files[i]) + 2;
  char* out = malloc(size);
  char* p = out;
  for (int i = 0; i < count; i++) {
    p += sprintf(p, "file://");
    /* Unsigned, so that a byte such as 0x95 prints as %95 and is not sign-extended. The loop ends
       before the NUL, which strchr would otherwise find in the safe set. */
    for (const unsigned char* c = (const unsigned char*)files[i]; *c; c++) {
      if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
          strchr("/-_.~", *c))
        *p++ = (char)*c;
      else
        p += sprintf(p, "%%%02X", *c);
    }
    *p++ = '\r';
    *p++ = '\n';
  }
  *p = '\0';
  /* The caller frees the list. */
  return out;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: xdnd_drop WINDOW FILE...\n");
    return 2;
  }
  display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "xdnd_drop: no display\n");
    return 1;
  }
  Window target = (Window)strtoul(argv[1], NULL, 0);
  char* uris = UriList(argc - 2, argv + 2);
#define ATOM(v, n) v = XInternAtom(display, n, False)
  ATOM(aAware, "XdndAware");
  ATOM(aEnter, "XdndEnter");
  ATOM(aPosition, "XdndPosition");
  ATOM(aStatus, "XdndStatus");
  ATOM(aDrop, "XdndDrop");
  ATOM(aFinished, "XdndFinished");
  ATOM(aLeave, "XdndLeave");
  ATOM(aSelection, "XdndSelection");
  ATOM(aUriList, "text/uri-list");
  ATOM(aActionCopy, "XdndActionCopy");

  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = NULL;
  long version = 5;
  /* A missing property still returns Success, but with no items, hence the second test. */
  if (XGetWindowProperty(display, target, aAware, 0, 1, False, AnyPropertyType, &type, &format,
                         &items, &after, &data) != Success || items == 0) {
    fprintf(stderr, "xdnd_drop: window 0x%lx does not take drops (no XdndAware)\n", target);
    return 1;
  }
  /* Both sides speak the lower version: a target announcing 4 gets 4, one announcing 6 gets 5. */
  if (*(Atom*)data < (Atom)version) version = (long)*(Atom*)data;
  XFree(data);

  /* This window is never mapped. It identifies the source, receives the target's replies and owns
     the selection, which it must do before the target asks for the list. */
  Window source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display, aSelection, source, CurrentTime);

  XWindowAttributes attributes;
  XGetWindowAttributes(display, target, &attributes);
  int x, y;
  Window child;
  /* XdndPosition takes root window coordinates, so the middle of the target is translated. */
  XTranslateCoordinates(display, target, DefaultRootWindow(display), attributes.width / 2,
                        attributes.height / 2, &x, &y, &child);

  /* The version goes in the top byte, 5 giving 0x05000000. Bit 0 stays clear because the types, at
     most three, fit in the message itself. */
  Send(target, source, aEnter, version << 24, (long)aUriList, 0, 0);
  /* x fills the high 16 bits and y the low ones: 300, 200 becomes 0x012C00C8. */
  Send(target, source, aPosition, 0, ((long)x << 16) | (y & 0xFFFF), CurrentTime, (long)aActionCopy);

  int accepted = 0, dropped = 0, finished = 0;
  double start = Now();
  while (!finished && Now() - start < 10.0) {
    /* XNextEvent blocks while the queue is empty, which would defeat the ten-second limit; so the
       loop polls every 20 ms. */
    if (!XPending(display)) {
      struct timeval pause = {0, 20000};
      select(0, NULL, NULL, NULL, &pause);
      continue;
    }
    XEvent e;
    XNextEvent(display, &e);
    if (e.type == ClientMessage && e.xclient.message_type == aStatus) {
      /* Bit 0 of this slot says whether the target would take the drop at this position. */
      accepted = (e.xclient.data.l[1] & 1) != 0;
      if (!accepted) {
        fprintf(stderr, "xdnd_drop: the target refused the drop\n");
        Send(target, source, aLeave, 0, 0, 0, 0);
        return 1;
      }
      /* A target may send more than one status; the drop must go out only once. */
      if (!dropped) {
        Send(target, source, aDrop, 0, CurrentTime, 0, 0);
        dropped = 1;
      }
    } else if (e.type == SelectionRequest) {
      XSelectionRequestEvent* r = &e.xselectionrequest;
      XEvent reply;
      memset(&reply, 0, sizeof reply);
      reply.xselection.type = SelectionNotify;
      reply.xselection.display = display;
      reply.xselection.requestor = r->requestor;
      reply.xselection.selection = r->selection;
      reply.xselection.target = r->target;
      reply.xselection.time = r->time;
      /* None tells the requestor that the conversion was refused. It stays so for any target but
         text/uri-list, and the requestor still gets an answer. */
      reply.xselection.property = None;
      if (r->target == aUriList) {
        /* Old clients may leave the property as None; by the ICCCM convention the target atom then
           names it. */
        Atom property = r->property != None ? r->property : r->target;
        /* The data must be in place before the notify event goes out, since the requestor reads
           the property on receiving it. */
        XChangeProperty(display, r->requestor, property, aUriList, 8, PropModeReplace,
                        (unsigned char*)uris, (int)strlen(uris));
        reply.xselection.property = property;
      }
      XSendEvent(display, r->requestor, False, NoEventMask, &reply);
      XFlush(display);
    } else if (e.type == ClientMessage && e.xclient.message_type == aFinished) {
      finished = 1;
    }
  }
  if (!finished) fprintf(stderr, "xdnd_drop: the drop did not finish (accepted %d)\n", accepted);
  XDestroyWindow(display, source);
  XCloseDisplay(display);
  free(uris);
  return finished ? 0 : 1;
}
