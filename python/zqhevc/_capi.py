# SPDX-License-Identifier: MIT
"""The C API of ZqHevcParserlib (include/ZqHevcParser.h) through ctypes: the
records as the header lays them out and the five functions, from the shared
library found by find_library()."""
import ctypes
import ctypes.util
import os
from typing import Optional

REASON_NAME = 64
REASON_RULE = 128
REASON_CLAUSE = 32
REASON_TEXT = 256
MAX_MISSING = 16


class CPacket(ctypes.Structure):
    _fields_ = [("length", ctypes.c_uint32), ("data", ctypes.c_void_p)]


class CFrameInfo(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("slice_type", ctypes.c_uint32), ("reserved", ctypes.c_uint32),
                ("PicOrderCntVal", ctypes.c_int32), ("flags", ctypes.c_uint32)]


class CReason(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_uint32), ("result", ctypes.c_int32), ("check", ctypes.c_int32),
                ("nalIndex", ctypes.c_int32), ("nalType", ctypes.c_int32),
                ("nalOffset", ctypes.c_int32), ("parameterSetId", ctypes.c_int32),
                ("fields", ctypes.c_uint32), ("value", ctypes.c_int64),
                ("minimum", ctypes.c_int64), ("maximum", ctypes.c_int64),
                ("missingCount", ctypes.c_int32),
                ("missingPoc", ctypes.c_int32 * MAX_MISSING),
                ("missingLongTerm", ctypes.c_uint8 * MAX_MISSING),
                ("element", ctypes.c_char * REASON_NAME), ("rule", ctypes.c_char * REASON_RULE),
                ("clause", ctypes.c_char * REASON_CLAUSE), ("text", ctypes.c_char * REASON_TEXT),
                ("message", ctypes.c_char * REASON_TEXT)]


SINK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(CReason))


def library_path(explicit: Optional[str] = None) -> str:
    """The shared library: explicit, else $ZQHEVC_LIBRARY, else what the
    dynamic linker finds (an installed libZqHevcParserlib)."""
    for path in (explicit, os.environ.get("ZQHEVC_LIBRARY")):
        if path:
            return path
    found = ctypes.util.find_library("ZqHevcParserlib")
    if found is None:
        raise OSError("libZqHevcParserlib is not installed; set ZQHEVC_LIBRARY to its path")
    return found


def load(path: Optional[str] = None) -> ctypes.CDLL:
    lib = ctypes.CDLL(library_path(path))
    lib.HevcParserOpen.restype = ctypes.c_void_p
    lib.HevcParserOpen.argtypes = []
    lib.HevcParserOneFrame.restype = ctypes.c_int32
    lib.HevcParserOneFrame.argtypes = [ctypes.c_void_p, ctypes.POINTER(CPacket),
                                       ctypes.POINTER(CFrameInfo)]
    lib.HevcParserClose.restype = ctypes.c_int32
    lib.HevcParserClose.argtypes = [ctypes.c_void_p]
    lib.HevcParserGetReason.restype = ctypes.c_int32
    lib.HevcParserGetReason.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.POINTER(CReason)]
    lib.HevcParserSetMessageSink.restype = ctypes.c_int32
    lib.HevcParserSetMessageSink.argtypes = [ctypes.c_void_p, SINK, ctypes.c_void_p]
    return lib
