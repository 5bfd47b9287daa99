# SPDX-License-Identifier: MIT
"""The zqhevc package against the checker: on every stream of tests/data the
Parser's results, fields and flags equal what hevcparse --json records for
each access unit, check_file's records equal the checker's own; the reasons
of a damaged copy and the message sink.

Environment: ZQHEVC_LIBRARY (the shared library), ZQHEVC_HEVCPARSE (the
checker), ZQHEVC_DATA (tests/data)."""
import ctypes
import glob
import json
import os
import shutil
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "tool"))
import zqhevc  # noqa: E402
import damage  # noqa: E402

DATA = os.environ.get("ZQHEVC_DATA", os.path.join(os.path.dirname(__file__), "..", "..",
                                                  "tests", "data"))
STREAMS = sorted(glob.glob(os.path.join(DATA, "*.hevc")))


def units_and_summary(records):
    return [r for r in records if "au" in r], records[-1]


def test_the_corpus_is_there():
    assert len(STREAMS) > 20, f"streams in {DATA}"


@pytest.mark.parametrize("path", STREAMS, ids=[os.path.basename(p) for p in STREAMS])
def test_parser_equals_the_checker(path):
    records = zqhevc.check_file(path)
    units, summary = units_and_summary(records)
    assert summary["access_units"] == len(units)
    with open(path, "rb") as f:
        data = f.read()
    with zqhevc.Parser(sink=lambda reason: None) as parser:
        for u in units:
            r = parser.parse(data[u["pos"]:u["pos"] + u["size"]])
            where = f"au {u['au']}"
            assert r.code == u["result"], where
            if u["width"] is not None:
                assert (r.info.width, r.info.height) == (u["width"], u["height"]), where
            if u["poc"] is not None:
                assert r.info.poc == u["poc"], where
            if u["slice_type"] is not None:
                assert "BPI"[r.info.slice_type] == u["slice_type"], where
            assert bool(r.info.flags & zqhevc.FLAG_MULTI_SLICE) == u["multi_slice"], where
            assert len([f for f in r.findings]) == len(u["findings"]), where
            if r.code < 0:
                e = u["error"]
                assert r.failure is not None and (r.failure.check, r.failure.element,
                                                  r.failure.value) == \
                    (e["check"], e["element"] or "", e["value"]), where
            else:
                assert r.consumed == u["size"], where


def test_check_file_gives_the_checkers_records():
    path = os.path.join(DATA, "x265-slices2.hevc")
    tool = subprocess.run([os.environ.get("ZQHEVC_HEVCPARSE", "hevcparse"), "--json", path],
                          stdout=subprocess.PIPE, check=True)
    want = [json.loads(line) for line in tool.stdout.decode().splitlines()]
    got = zqhevc.check_file(path)
    for record in want + got:
        record.pop("timing", None)  # the wall time, the one field of a run
    assert got == want


def test_reasons_of_a_damaged_pps():
    with open(os.path.join(DATA, "x265-main-bpyramid-ref4.hevc"), "rb") as f:
        data, _ = damage.pps_init_qp(f.read(), 40)
    first = zqhevc.check_file(os.path.join(DATA, "x265-main-bpyramid-ref4.hevc"))[0]
    seen = []
    with zqhevc.Parser(sink=seen.append) as parser:
        r = parser.parse(data[:first["size"]])
    assert r.code == -3
    f = r.failure
    assert (f.element, f.value, f.minimum, f.maximum, f.clause) == \
        ("init_qp_minus26", 40, -26, 25, "7.4.3.3.1")
    assert f.nal_type == 34 and f.parameter_set_id == 0 and f.kind == zqhevc.REASON_FAILURE
    assert "init_qp_minus26 = 40, allowed -26..25" in f.text
    # The sink had every message of the call, the "Parse error!" one last.
    assert seen and seen[-1].message.startswith("[HevcParse]: Parse error!")


def test_without_a_sink_the_library_prints(capfd):
    with open(os.path.join(DATA, "x265-main-bpyramid-ref4.hevc"), "rb") as f:
        data, _ = damage.pps_init_qp(f.read(), 40)
    with zqhevc.Parser() as parser:
        parser.parse(data[:5717])
    # The library prints through C's stdio, fully buffered on a pipe (unless
    # Python runs unbuffered, which sets C's stdout unbuffered too).
    ctypes.CDLL(None).fflush(None)
    out = capfd.readouterr().out
    assert "Parse error! the error type is -3" in out
    with zqhevc.Parser(sink=lambda reason: None) as parser:
        parser.parse(data[:5717])
    ctypes.CDLL(None).fflush(None)
    assert capfd.readouterr().out == ""


def test_a_closed_parser_refuses_packets():
    parser = zqhevc.Parser()
    assert parser.close() == 0
    assert parser.close() == 0
    with pytest.raises(ValueError):
        parser.parse(b"\x00\x00\x01")


def test_installs_from_debians_packages_alone(tmp_path):
    """pip with Debian's setuptools, no build isolation and no package index
    installs the package; the installed copy parses a stream."""
    source = tmp_path / "src"
    shutil.copytree(os.path.join(os.path.dirname(__file__), ".."), source,
                    ignore=shutil.ignore_patterns("tests", "__pycache__", "build", "*.egg-info"))
    site = tmp_path / "site"
    subprocess.run([sys.executable, "-m", "pip", "install", "--quiet", "--no-build-isolation",
                    "--no-index", "--target", str(site), str(source)], check=True,
                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    probe = ("import sys, zqhevc; p = zqhevc.Parser(sink=lambda r: None); "
             "data = open(sys.argv[1], 'rb').read(); "
             "print(zqhevc.__file__, p.parse(data[:5173]).code)")
    out = subprocess.run([sys.executable, "-c", probe, os.path.join(DATA, "x265-eos-cra.hevc")],
                         env={**os.environ, "PYTHONPATH": str(site)}, stdout=subprocess.PIPE,
                         check=True).stdout.decode().split()
    assert out[0].startswith(str(site)) and out[1] == "0"


def test_dask_local_cluster_equals_the_checker():
    """Files mapped over a LocalCluster of worker processes give each file's
    records as one hevcparse run does (the wall time aside)."""
    distributed = pytest.importorskip("distributed")
    from zqhevc.dask import check_archive
    paths = STREAMS[:8]
    os.environ["PYTHONPATH"] = os.pathsep.join(
        [os.path.join(os.path.dirname(__file__), ".."), os.environ.get("PYTHONPATH", "")])
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        got = check_archive(paths, client)
    assert len(got) == len(paths)
    for path, records in zip(paths, got):
        want = zqhevc.check_file(path)
        for record in want + records:
            record.pop("timing", None)
        assert records == want, path
