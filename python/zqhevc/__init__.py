# SPDX-License-Identifier: MIT
"""ZqHevcParserlib from Python: the H.265/HEVC stream checker's library over
its C API (ctypes, no compiler needed), and the checker's records of a file.

    from zqhevc import Parser, check_file

    with Parser() as parser:
        result = parser.parse(access_unit_bytes)   # one coded picture a packet
        if result.code < 0:
            print(result.failure.text)             # what, where, which clause

    records = check_file("stream.hevc")            # as hevcparse --json gives them

The shared library is found as the dynamic linker finds it, or at
$ZQHEVC_LIBRARY; check_file runs the hevcparse checker found on PATH, or at
$ZQHEVC_HEVCPARSE.
"""
import ctypes
import json
import os
import shutil
import subprocess
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, List, Optional

from . import _capi

__all__ = ["Parser", "Result", "FrameInfo", "Reason", "check_file", "OK", "FLAG_MULTI_SLICE",
           "FLAG_CONFORMANCE", "REASON_FAILURE", "REASON_NOTE", "REASON_FINDING",
           "REASON_WARNING"]

# Result codes, flags and reason kinds as include/ZqHevcParser.h defines them.
OK = 0
FLAG_MULTI_SLICE = 1
FLAG_CONFORMANCE = 2
REASON_FAILURE = 1
REASON_NOTE = 2
REASON_FINDING = 3
REASON_WARNING = 4
_HAS_VALUE = 1
_HAS_RANGE = 2


@dataclass
class FrameInfo:
    """What the library learnt from a packet (HevcParserFrameInfo)."""
    width: int
    height: int
    slice_type: int  # 0 B, 1 P, 2 I
    poc: int         # PicOrderCntVal
    flags: int       # FLAG_MULTI_SLICE, FLAG_CONFORMANCE


@dataclass
class Reason:
    """One reason of a call (HevcParserReason): a failure, a note (a
    message of the library), a conformance finding or a warning."""
    kind: int
    result: int
    check: int
    nal_index: int
    nal_type: int
    nal_offset: int
    parameter_set_id: int
    value: Optional[int]
    minimum: Optional[int]
    maximum: Optional[int]
    missing_pocs: List[int]
    missing_long_term: List[bool]
    element: str
    rule: str
    clause: str
    text: str     # plain English
    message: str  # the library's own message (GBK bytes decoded), "" when none

    @staticmethod
    def _from(c: "_capi.CReason") -> "Reason":
        value = c.value if c.fields & _HAS_VALUE else None
        has_range = c.fields & _HAS_RANGE
        n = min(max(c.missingCount, 0), _capi.MAX_MISSING)
        return Reason(kind=c.kind, result=c.result, check=c.check, nal_index=c.nalIndex,
                      nal_type=c.nalType, nal_offset=c.nalOffset,
                      parameter_set_id=c.parameterSetId, value=value,
                      minimum=c.minimum if has_range else None,
                      maximum=c.maximum if has_range else None,
                      missing_pocs=list(c.missingPoc[:n]),
                      missing_long_term=[bool(b) for b in c.missingLongTerm[:n]],
                      element=c.element.decode("ascii", "replace"),
                      rule=c.rule.decode("ascii", "replace"),
                      clause=c.clause.decode("ascii", "replace"),
                      text=c.text.decode("ascii", "replace"),
                      message=c.message.decode("gbk", "replace"))


@dataclass
class Result:
    """One HevcParserOneFrame call: its code (0 or negative), the frame
    info, every reason it left (the failure last), and how many bytes of
    the packet the cursor passed."""
    code: int
    info: FrameInfo
    reasons: List[Reason] = field(default_factory=list)
    consumed: int = 0

    @property
    def failure(self) -> Optional[Reason]:
        """The reason of the failure, None for a sound packet."""
        if self.code < 0 and self.reasons and self.reasons[-1].kind == REASON_FAILURE:
            return self.reasons[-1]
        return None

    @property
    def findings(self) -> List[Reason]:
        """The conformance findings and warnings of the packet."""
        return [r for r in self.reasons if r.kind in (REASON_FINDING, REASON_WARNING)]


class Parser:
    """One parser context: a stream's packets, one coded picture each, in
    decoding order. sink, when given, receives each message of the library
    with its reason (the library then prints nothing); else the library
    writes its messages to standard output, as it always has."""

    def __init__(self, sink: Optional[Callable[[Reason], None]] = None,
                 library: Optional[str] = None) -> None:
        self._lib = _capi.load(library)
        self._context = self._lib.HevcParserOpen()
        if not self._context:
            raise MemoryError("HevcParserOpen: no memory for a parser")
        self._sink = None
        if sink is not None:
            def deliver(_user: Any, reason: "ctypes._Pointer[_capi.CReason]") -> None:
                sink(Reason._from(reason.contents))
            self._sink = _capi.SINK(deliver)  # kept alive as long as the parser
            self._lib.HevcParserSetMessageSink(self._context, self._sink, None)
        self._info = _capi.CFrameInfo()

    def parse(self, packet: bytes) -> Result:
        """Hands one packet (Annex-B bytes of one access unit) to the library."""
        if not self._context:
            raise ValueError("the parser is closed")
        buffer = ctypes.create_string_buffer(bytes(packet), len(packet))
        start = ctypes.addressof(buffer)
        cpacket = _capi.CPacket(len(packet), start)
        code = self._lib.HevcParserOneFrame(self._context, ctypes.byref(cpacket),
                                            ctypes.byref(self._info))
        i = self._info
        info = FrameInfo(i.width, i.height, i.slice_type, i.PicOrderCntVal, i.flags)
        reasons = []
        count = self._lib.HevcParserGetReason(self._context, 0, None)
        for k in range(max(count, 0)):
            c = _capi.CReason()
            if self._lib.HevcParserGetReason(self._context, k, ctypes.byref(c)) > k:
                reasons.append(Reason._from(c))
        consumed = (cpacket.data or start) - start
        return Result(code, info, reasons, consumed)

    def close(self) -> int:
        """Destroys the context (HevcParserClose's result); idempotent."""
        if not self._context:
            return 0
        rc = self._lib.HevcParserClose(self._context)
        self._context = None
        return rc

    def __enter__(self) -> "Parser":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass


def _hevcparse(tool: Optional[str]) -> str:
    path = tool or os.environ.get("ZQHEVC_HEVCPARSE") or shutil.which("hevcparse")
    if not path:
        raise FileNotFoundError("hevcparse is not on PATH; set ZQHEVC_HEVCPARSE to it")
    return path


def check_file(path: str, *options: str, tool: Optional[str] = None) -> List[Dict[str, Any]]:
    """The records of hevcparse --json for one file (Annex-B, or a container
    the checker reads): one dict per access unit, then the summary (the last
    record, "summary": true). options are further hevcparse options
    ("--strict", "--nal", ...). The checker's exit status is in the
    summary's "status"."""
    proc = subprocess.run([_hevcparse(tool), "--json", *options, path], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    records = [json.loads(line) for line in proc.stdout.decode("utf-8").splitlines()
               if line.strip()]
    if not records:
        raise RuntimeError(f"hevcparse gave no records for {path}: "
                           f"{proc.stderr.decode('utf-8', 'replace').strip()}")
    return records
