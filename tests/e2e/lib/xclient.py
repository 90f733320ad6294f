#!/usr/bin/env python3
"""What a window manager would send or see, for a display that runs none.

  xclient.py close WINDOW     ask WINDOW to close, as a title bar's close button does
                              (WM_PROTOCOLS / WM_DELETE_WINDOW)
  xclient.py watch SECONDS    print the client messages that programs send to the root window
                              (requests meant for the window manager, such as an iconify),
                              one line each: "<message type> <window> <data0>"; "ready" first
  xclient.py tray-host        exit 0 when a tray host holds the system tray of screen 0
  xclient.py ping WINDOW      ask WINDOW whether it is alive (_NET_WM_PING); its answer goes to
                              the root window, where a watcher prints it after whatever the
                              program sent before
  xclient.py mark NUMBER      send the watchers "E2E_MARK 0 NUMBER": once a watcher prints it,
                              it has printed every request sent before
  xclient.py offer SECONDS    hold the text read from standard input in the clipboard, as the
                              program it was copied from would, for SECONDS; "ready" first, then
                              "pasted" each time a program takes the text
"""
import ctypes
import ctypes.util
import select
import sys
import time

X = ctypes.cdll.LoadLibrary(ctypes.util.find_library('X11') or 'libX11.so.6')
X.XOpenDisplay.restype = ctypes.c_void_p
X.XOpenDisplay.argtypes = [ctypes.c_char_p]
X.XInternAtom.restype = ctypes.c_ulong
X.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
X.XDefaultRootWindow.restype = ctypes.c_ulong
X.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
X.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
X.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
X.XPending.argtypes = [ctypes.c_void_p]
X.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
X.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
X.XConnectionNumber.argtypes = [ctypes.c_void_p]
X.XGetAtomName.restype = ctypes.c_char_p
X.XGetAtomName.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
X.XGetSelectionOwner.restype = ctypes.c_ulong
X.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
X.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
X.XCreateSimpleWindow.restype = ctypes.c_ulong
X.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
X.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                              ctypes.c_int, ctypes.c_void_p, ctypes.c_int]

CLIENT_MESSAGE = 33
SELECTION_NOTIFY = 31
SELECTION_REQUEST = 30
PROP_MODE_REPLACE = 0
XA_ATOM = 4
STRUCTURE_NOTIFY = 1 << 17
SUBSTRUCTURE_NOTIFY = 1 << 19


class ClientMessage(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong),
                ('message_type', ctypes.c_ulong), ('format', ctypes.c_int),
                ('data', ctypes.c_long * 5)]


class SelectionRequest(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('owner', ctypes.c_ulong), ('requestor', ctypes.c_ulong),
                ('selection', ctypes.c_ulong), ('target', ctypes.c_ulong), ('property', ctypes.c_ulong),
                ('time', ctypes.c_ulong)]


class Selection(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('requestor', ctypes.c_ulong), ('selection', ctypes.c_ulong),
                ('target', ctypes.c_ulong), ('property', ctypes.c_ulong), ('time', ctypes.c_ulong)]


class Event(ctypes.Union):
    _fields_ = [('type', ctypes.c_int), ('xclient', ClientMessage), ('xselectionrequest', SelectionRequest),
                ('pad', ctypes.c_long * 24)]


def send_message(display, target, window, mask, message_type, data):
    """Sends a 32-bit client message of `message_type` about `window` to `target`."""
    event = Event()
    event.xclient.type = CLIENT_MESSAGE
    event.xclient.window = window
    event.xclient.message_type = X.XInternAtom(display, message_type, 0)
    event.xclient.format = 32
    for i, value in enumerate(data):
        event.xclient.data[i] = value
    X.XSendEvent(display, target, 0, mask, ctypes.byref(event))
    X.XSync(display, 0)


def events(display, seconds):
    """Yields the display's events as they come, until `seconds` have passed."""
    deadline = time.monotonic() + seconds
    fd = X.XConnectionNumber(display)
    event = Event()
    while time.monotonic() < deadline:
        if not X.XPending(display):
            select.select([fd], [], [], max(0.0, min(0.2, deadline - time.monotonic())))
            continue
        X.XNextEvent(display, ctypes.byref(event))
        yield event


def offer(display, text, seconds):
    """Owns CLIPBOARD and hands `text` to every program that asks for it as text."""
    atom = lambda name: X.XInternAtom(display, name, 0)
    clipboard, targets = atom(b'CLIPBOARD'), atom(b'TARGETS')
    texts = [atom(b'UTF8_STRING'), atom(b'STRING'), atom(b'TEXT'), atom(b'text/plain;charset=utf-8'),
             atom(b'text/plain')]
    root = X.XDefaultRootWindow(display)
    window = X.XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0)
    X.XSetSelectionOwner(display, clipboard, window, 0)
    X.XSync(display, 0)
    if X.XGetSelectionOwner(display, clipboard) != window:
        sys.exit('the clipboard could not be taken')
    print('ready', flush=True)
    data = text.encode()
    for event in events(display, seconds):
        if event.type != SELECTION_REQUEST:
            continue
        request = event.xselectionrequest
        # An old client may name no property; the answer then goes into the target's own.
        prop = request.property or request.target
        pasted = False
        if request.target == targets:
            offered = (ctypes.c_ulong * (len(texts) + 1))(targets, *texts)
            X.XChangeProperty(display, request.requestor, prop, XA_ATOM, 32, PROP_MODE_REPLACE, offered,
                              len(texts) + 1)
        elif request.target in texts:
            kind = texts[0] if request.target == texts[2] else request.target
            X.XChangeProperty(display, request.requestor, prop, kind, 8, PROP_MODE_REPLACE, data, len(data))
            pasted = True
        else:
            prop = 0
        answer = Event()
        answer_fields = Selection.from_buffer(answer)
        answer_fields.type = SELECTION_NOTIFY
        answer_fields.requestor = request.requestor
        answer_fields.selection = request.selection
        answer_fields.target = request.target
        answer_fields.property = prop
        answer_fields.time = request.time
        X.XSendEvent(display, request.requestor, 0, 0, ctypes.byref(answer))
        X.XSync(display, 0)
        if pasted:
            print('pasted', flush=True)


def main():
    display = X.XOpenDisplay(None)
    if not display:
        sys.exit('cannot open the display')
    command = sys.argv[1] if len(sys.argv) > 1 else ''
    if command in ('close', 'ping') and len(sys.argv) == 3:
        window = int(sys.argv[2], 0)
        protocol = b'WM_DELETE_WINDOW' if command == 'close' else b'_NET_WM_PING'
        # CurrentTime; a ping names the window it asks
        send_message(display, window, window, 0, b'WM_PROTOCOLS',
                     [X.XInternAtom(display, protocol, 0), 0, window if command == 'ping' else 0])
    elif command == 'mark' and len(sys.argv) == 3:
        send_message(display, X.XDefaultRootWindow(display), 0, SUBSTRUCTURE_NOTIFY, b'E2E_MARK',
                     [int(sys.argv[2])])
    elif command == 'watch' and len(sys.argv) == 3:
        X.XSelectInput(display, X.XDefaultRootWindow(display), STRUCTURE_NOTIFY | SUBSTRUCTURE_NOTIFY)
        X.XSync(display, 0)
        print('ready', flush=True)
        for event in events(display, float(sys.argv[2])):
            if event.type == CLIENT_MESSAGE:
                name = X.XGetAtomName(display, event.xclient.message_type).decode()
                print(f'{name} {event.xclient.window} {event.xclient.data[0]}', flush=True)
    elif command == 'offer' and len(sys.argv) == 3:
        offer(display, sys.stdin.read(), float(sys.argv[2]))
    elif command == 'tray-host':
        owner = X.XGetSelectionOwner(display, X.XInternAtom(display, b'_NET_SYSTEM_TRAY_S0', 0))
        sys.exit(0 if owner else 1)
    else:
        sys.exit(__doc__)


main()
