#!/usr/bin/env python3
"""A plain lock-step uploader, the yardstick for kavendo's serial link.

usage: reference_uploader.py ARCHIVE LINE

Speaks the same protocol with nothing else around it: no screen, no keyboard.
DLE; the device's bytes echoed back 10 ms after each arrives, up to DC2; each
archive byte sent after the echo of the one before, up to and including the
first EOT; DLE 10 ms later; the device's bytes echoed back up to ESC.
Exit status 0 after ESC, 1 when the line closes first. SIGTERM ends it.
"""
import os
import select
import sys
import termios
import time
import tty

DLE, DC2, EOT, ESC = 0x10, 0x12, 0x04, 0x1B


def open_line(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    tty.setraw(fd)
    attrs = termios.tcgetattr(fd)
    attrs[2] = (attrs[2] & ~(termios.CSIZE | termios.CRTSCTS)) | (
        termios.CS7 | termios.PARENB | termios.PARODD | termios.CLOCAL | termios.CREAD)
    attrs[4] = attrs[5] = termios.B9600
    try:
        termios.tcsetattr(fd, termios.TCSANOW, attrs)
    except termios.error:
        pass  # a pseudo-terminal may refuse 7O1; bytes are masked below anyway
    return fd


def read_byte(fd):
    while True:
        select.select([fd], [], [])
        try:
            got = os.read(fd, 1)
        except BlockingIOError:
            continue
        except OSError:  # EIO: the far end closed
            raise EOFError
        if not got:
            raise EOFError
        return got[0]


def send(fd, byte):
    os.write(fd, bytes([byte & 0x7F]))


def echo_until(fd, end):
    while True:
        b = read_byte(fd)
        time.sleep(0.010)
        send(fd, b)
        if b == end:
            return


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[2])
    with open(sys.argv[1], 'rb') as f:
        data = f.read()
    if EOT in data:
        data = data[:data.index(EOT) + 1]
    fd = open_line(sys.argv[2])
    try:
        send(fd, DLE)
        echo_until(fd, DC2)
        for c in data:
            send(fd, c)
            read_byte(fd)
        time.sleep(0.010)
        send(fd, DLE)
        echo_until(fd, ESC)
    except EOFError:
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
