#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""hevcparse --html in a real browser: headless Chromium renders the page of
real streams from tests/data and of damaged copies made here (damage.py),
saves a PNG screenshot of each (paths printed), and the DOM that Chromium
built (--dump-dom) is checked against hevcparse --json of the same file:

- no script errors: the page has no <script> and no event handler
  attributes, and Chromium's console log (--enable-logging=stderr) holds no
  message of the page (the same log does show the errors of a page with a
  broken script, checked first, so the check can fail);
- self-contained: no src or href that leaves the page, no stylesheet link,
  no url(), and a Content-Security-Policy of default-src 'none';
- the size plot holds one mark per access unit, in order, and the red marks
  are exactly the failing access units (skipped leading pictures are not
  red); each failing mark's tooltip has its index, POC, size and the
  library's messages; the table of failures has a row for every failing and
  skipped unit, linked both ways with its mark;
- a stream of 30000 access units (a real stream repeated, one copy damaged)
  is drawn in at most 1200 columns covering every unit once, the red columns
  exactly those holding a failing unit, the table still listing every
  failure;
- several inputs give an index page whose links open each input's page.

Exit status: 0 pass, 1 failure, 77 without chromium (CTest skip).
"""
import argparse
import html.parser
import json
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, verdict  # noqa: E402
import damage  # noqa: E402

TOOL = None
DATA = None
CHROMIUM = None
OUT = None
RED = "#d62728"


def read(name):
    with open(os.path.join(DATA, name), "rb") as f:
        return f.read()


def write(name, data):
    path = os.path.join(OUT, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def tool(args):
    proc = subprocess.run([TOOL] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=300)
    return proc.returncode, proc.stdout, proc.stderr


def json_report(path):
    rc, out, _ = tool(["--json", path])
    objs = [json.loads(line) for line in out.splitlines()]
    return rc, [o for o in objs if not o.get("summary")], [o for o in objs if o.get("summary")]


def chromium(args, url):
    """Runs headless Chromium on url; returns (stdout, console lines of the
    page)."""
    profile = os.path.join(OUT, "chromium-profile")
    cmd = [CHROMIUM, "--headless", "--disable-gpu", "--no-sandbox", "--no-first-run",
           "--disable-dev-shm-usage", f"--user-data-dir={profile}", "--enable-logging=stderr",
           "--v=0"] + args + [url]
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=180)
    console = [line for line in proc.stderr.decode("utf-8", "replace").splitlines()
               if ":CONSOLE" in line]
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), console


def render(page, shot_name, height=2400):
    """The DOM after Chromium ran the page, its console lines, and a PNG
    screenshot in OUT."""
    url = "file://" + os.path.abspath(page)
    rc, dom, console = chromium(["--dump-dom"], url)
    check(rc == 0 and "</html>" in dom, f"{page}: chromium --dump-dom works (rc {rc})")
    shot = os.path.join(OUT, shot_name)
    if os.path.exists(shot):
        os.remove(shot)
    rc, _, console_shot = chromium([f"--screenshot={shot}", f"--window-size=1400,{height}",
                                    "--hide-scrollbars"], url)
    ok = os.path.exists(shot)
    if ok:
        with open(shot, "rb") as f:
            ok = f.read(8) == b"\x89PNG\r\n\x1a\n" and os.path.getsize(shot) > 10000
    check(rc == 0 and ok, f"{page}: a PNG screenshot at {shot}")
    print(f"screenshot: {shot}")
    return dom, console + console_shot


class Dom(html.parser.HTMLParser):
    """Every element with its attributes, and the text of the <title> inside
    each plot mark."""

    def __init__(self):
        super().__init__()
        self.elements = []  # (tag, attrs)
        self.marks = []  # attrs of rect.au / rect.col, with "title"
        self.rows = []  # attrs of table rows with an id
        self.kinds = []  # rows of the table of failures by kind: (attrs, [cell texts])
        self.findings = []  # rows of the table of conformance findings: (attrs, [cell texts])
        self._finding = None
        self._mark = None
        self._title = None
        self._cell = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.elements.append((tag, a))
        cls = a.get("class", "")
        if tag == "rect" and cls in ("au", "col"):
            self._mark = a
            self.marks.append(a)
        elif tag == "title" and self._mark is not None:
            self._title = []
        elif tag == "tr" and a.get("id", "").startswith("err-"):
            self.rows.append(a)
        elif tag == "tr" and "data-first" in a:
            self.kinds.append((a, []))
        elif tag == "tr" and a.get("class") in ("finding", "warning") and "data-au" in a:
            self.findings.append((a, []))
            self._finding = self.findings[-1][1]
        elif tag == "td" and self._finding is not None:
            self._cell = []
        elif tag == "td" and self.kinds and len(self.kinds[-1][1]) < 8 and self._cell is None:
            self._cell = []

    def handle_endtag(self, tag):
        if tag == "td" and self._cell is not None and self._finding is not None:
            self._finding.append("".join(self._cell))
            self._cell = None
        elif tag == "tr" and self._finding is not None:
            self._finding = None
        elif tag == "td" and self._cell is not None:
            self.kinds[-1][1].append("".join(self._cell))
            self._cell = None
        elif tag == "tr" and self.kinds and self._cell is not None:
            self._cell = None
        if tag == "title" and self._title is not None:
            self._mark["title"] = "".join(self._title)
            self._title = None
        elif tag == "rect":
            self._mark = None

    def handle_data(self, data):
        if self._title is not None:
            self._title.append(data)
        if self._cell is not None:
            self._cell.append(data)


def parse(dom):
    d = Dom()
    d.feed(dom)
    return d


def check_self_contained(name, text, d, console):
    """No script, nothing fetched, no console message."""
    check("<script" not in text.lower() and not any(t == "script" for t, _ in d.elements),
          f"{name}: no <script>")
    handlers = [(t, k) for t, a in d.elements for k in a if k.startswith("on")]
    check(not handlers, f"{name}: no event handler attributes: {handlers[:5]}")
    outside = [(t, k, v) for t, a in d.elements for k, v in a.items()
               if k in ("src", "href", "xlink:href", "action", "data", "poster")
               and v is not None and re.match(r"\s*(https?:|//|ftp:|data:|javascript:)", v, re.I)]
    check(not outside, f"{name}: no link that leaves the page: {outside[:5]}")
    check(not re.search(r"https?://", text), f"{name}: no http:// or https:// anywhere")
    check(not any(t in ("link", "iframe", "img", "object", "embed") for t, _ in d.elements),
          f"{name}: no <link>, <img>, <iframe>, <object> or <embed>")
    check("url(" not in text and "@import" not in text, f"{name}: no url() or @import in CSS")
    csp = [a.get("content", "") for t, a in d.elements
           if t == "meta" and a.get("http-equiv", "").lower() == "content-security-policy"]
    check(csp and "default-src 'none'" in csp[0], f"{name}: CSP default-src 'none': {csp}")
    check(not console, f"{name}: no console message (script errors, refused loads): {console[:3]}")


def kind_of(u):
    e = u["error"]
    return (u["verdict"], e["result"], e["check"], e["element"], e["rule"], e["value"])


def check_failure_kinds(name, units, d):
    """The table of failures by kind: one row per run of failing (or
    skipped) units of one kind in a row, as the JSON error objects say, with
    the reason's parts."""
    runs = []
    for u in units:
        if u["verdict"] == "ok":
            continue
        if runs and runs[-1][-1]["au"] + 1 == u["au"] and kind_of(runs[-1][-1]) == kind_of(u):
            runs[-1].append(u)
        else:
            runs.append([u])
    got = [(int(a["data-first"]), int(a["data-last"])) for a, _ in d.kinds]
    check(got == [(r[0]["au"], r[-1]["au"]) for r in runs],
          f"{name}: a row of the failures by kind for each run of one kind: {got}")
    for (a, cells), run in zip(d.kinds, runs):
        e = run[0]["error"]
        aus = str(run[0]["au"]) + ("" if len(run) == 1 else f" to {run[-1]['au']}")
        want = [aus, str(len(run)), f"{e['result']} {e['result_name']}", e["element"] or "",
                "" if e["value"] is None else str(e["value"]),
                "" if e["minimum"] is None else f"{e['minimum']}..{e['maximum']}",
                e["clause"] or ""]
        # A skipped unit's text says why it was skipped behind the reason.
        check(cells[:7] == want and (len(run) > 1 or cells[7].startswith(e["text"])),
              f"{name}: the row of au {aus}: {cells} against {want}, {e['text']!r}")


def check_page(name, stream_path, shot_name):
    """The page of one stream against its --json report; returns the parsed
    DOM."""
    page = os.path.join(OUT, shot_name.replace(".png", ".html"))
    rc_json, units, summaries = json_report(stream_path)
    rc, out, err = tool(["--quiet", "--html", page, stream_path])
    check(rc == rc_json and os.path.exists(page),
          f"{name}: --html writes the page, exit status {rc} as with --json ({rc_json}): {err!r}")
    with open(page, encoding="utf-8") as f:
        text = f.read()
    dom, console = render(page, shot_name)
    d = parse(dom)
    check_self_contained(name, text, d, console)

    marks = [m for m in d.marks if m.get("class") == "au"]
    check(len(marks) == len(units) == summaries[0]["access_units"] and not any(
        m.get("class") == "col" for m in d.marks),
        f"{name}: one mark per access unit ({len(marks)} marks, {len(units)} units)")
    check([int(m["data-au"]) for m in marks] == list(range(len(units))),
          f"{name}: the marks in decoding order")
    red = {int(m["data-au"]) for m in marks if m.get("fill", "").lower() == RED}
    failing = {u["au"] for u in units if u["verdict"] == "failed"}
    check(red == failing, f"{name}: red marks {sorted(red)} are the failing units "
          f"{sorted(failing)}")
    check(all(m["data-state"] == units[int(m["data-au"])]["verdict"] for m in marks),
          f"{name}: each mark's state is its unit's verdict")
    ids = {a["id"] for _, a in d.elements if "id" in a}
    for u in units:
        m = marks[u["au"]] if u["au"] < len(marks) else {}
        title = m.get("title", "")
        want = [f"au {u['au']},", f"POC {u['poc'] if u['poc'] is not None else '-'}",
                f"{u['size']} bytes", u["result_name"]] + (u["messages"] or [])
        if u["verdict"] != "ok":
            want.append(u["error"]["text"])
        if u["verdict"] != "ok" or u["messages"]:
            check(all(w in title for w in want),
                  f"{name}: the tooltip of au {u['au']} has {want}: {title!r}")
    rows = {int(r["id"][4:]): r for r in d.rows}
    not_ok = {u["au"] for u in units if u["verdict"] != "ok"}
    check(set(rows) == not_ok, f"{name}: the table has a row for every failing and skipped "
          f"unit: {sorted(rows)} against {sorted(not_ok)}")
    check_failure_kinds(name, units, d)
    found = [(u["au"], f["severity"], f["what"]) for u in units for f in u["findings"]]
    shown = [(int(a["data-au"]), cells[4], cells[6]) for a, cells in d.findings]
    check(shown == found, f"{name}: a row of the conformance table for each finding of the "
          f"units, in order: {shown[:4]} against {found[:4]}")
    links = [a["href"] for t, a in d.elements if t == "a" and "href" in a]
    check(all(h[1:] in ids for h in links if h.startswith("#")),
          f"{name}: every link inside the page has its target")
    for au in failing:
        check(f"#err-{au}" in links and f"#au-{au}" in links,
              f"{name}: the failing unit {au} and its table row link to each other")
    return d


def test_pages():
    bpyramid = os.path.join(DATA, "x265-main-bpyramid-ref4.hevc")
    check_page("clean stream", bpyramid, "report.png")
    # A slice segment cut to 5 bytes: it fails, and the pictures that refer
    # to it return -5.
    cut, _ = damage.truncate_slice(read("x265-main-bpyramid-ref4.hevc"), 7, 5)
    rc, units, _ = json_report(write("damaged.hevc", cut))
    failing = [u["au"] for u in units if u["verdict"] == "failed"]
    check(rc == 1 and len(failing) >= 2 and len(failing) < len(units),
          f"damaged copy: some units fail, not all: {failing}")
    check_page("damaged copy", os.path.join(OUT, "damaged.hevc"), "damaged.png")
    # The RASL pictures of the starting CRA are skipped, not red.
    d = check_page("CRA start", os.path.join(DATA, "x265-cra-start.hevc"), "cra-start.png")
    check(any(m.get("data-state") == "skipped" for m in d.marks),
          "CRA start: skipped marks are there (and not red)")
    # A reference picture dropped in an open-GOP stream, several IRAPs.
    dropped = damage.drop_access_unit(read("x265-open-gop-cra.hevc"), 6840, 954)
    check_page("dropped reference", write("dropped.hevc", dropped), "dropped.png")
    # Relabelled level 1: the picture size and DPB of a 320x240 stream are
    # above it; the units parse, the findings are listed, the plot has no red.
    d = check_page("level findings", write("level1.hevc",
                                           damage.sps_level(read("x265-main-bpyramid-ref4.hevc"),
                                                            30)), "level1.png")
    check(len(d.findings) >= 2, f"level findings: the conformance table lists them: "
          f"{d.findings[:2]}")
    # x265's CBR HRD stream: the CPB's fullness, two points (before and after
    # the removal) for every access unit, under its size; none without HRD.
    d = check_page("HRD stream", os.path.join(DATA, "x265-hrd-cbr.hevc"), "hrd-cbr.png")
    with open(os.path.join(OUT, "hrd-cbr.html"), encoding="utf-8") as f:
        page = f.read()
    svg = re.search(r'<svg id="cpb".*?</svg>', page, re.S)
    line = re.search(r'<polyline class="line" points="([^"]*)"', svg.group(0)) if svg else None
    limit = re.search(r'<line class="limit"[^>]*y1="([0-9.]+)"', svg.group(0)) if svg else None
    points = [tuple(map(float, p.split(","))) for p in line.group(1).split()] if line else []
    rc, units, _ = json_report(os.path.join(DATA, "x265-hrd-cbr.hevc"))
    check(len(points) == 2 * len(units) and limit is not None
          and all(y >= float(limit.group(1)) for _, y in points),
          f"HRD stream: the CPB plot has two points per access unit ({len(points)} for "
          f"{len(units)}), all at or below CpbSize")
    with open(os.path.join(OUT, "report.html"), encoding="utf-8") as f:
        check('id="cpb"' not in f.read(), "a stream without HRD parameters has no CPB plot")
    # No PPS: every picture fails alike, one row of the failures by kind.
    data = read("x265-main-bpyramid-ref4.hevc")
    start, end = damage.units_of_type(data, {34})[0]
    d = check_page("missing PPS", write("no-pps.hevc", data[:start - 3] + data[end:]), "no-pps.png")
    check(len(d.kinds) == 1 and d.kinds[0][1][:2] == ["0 to 19", "20"]
          and d.kinds[0][1][3:5] == ["slice_pic_parameter_set_id", "0"],
          f"missing PPS: its 20 pictures in one row of the failures by kind: {d.kinds}")


def test_long_stream():
    """30000 access units: the plot is thinned to columns, no failure lost."""
    one = read("x265-poc-wrap.hevc")
    cut, _ = damage.truncate_slice(one, 30, 5)
    copies = 30000 // 80
    stream = one * 100 + cut + one * (copies - 101)
    path = write("long.hevc", stream)
    page = os.path.join(OUT, "long.html")
    _, units, summaries = json_report(path)
    rc, _, err = tool(["--quiet", "--html", page, path])
    n = summaries[0]["access_units"]
    failing = {u["au"] for u in units if u["verdict"] == "failed"}
    check(rc == 1 and n == 30000 and failing, f"long stream: {n} units, {len(failing)} failing")
    with open(page, encoding="utf-8") as f:
        text = f.read()
    dom, console = render(page, "long.png", 1400)
    d = parse(dom)
    check_self_contained("long stream", text, d, console)
    cols = [m for m in d.marks if m.get("class") == "col"]
    check(0 < len(cols) <= 1200 and not any(m.get("class") == "au" for m in d.marks),
          f"long stream: at most 1200 columns, no per-unit marks: {len(cols)}")
    covered = []
    for c in cols:
        covered.extend(range(int(c["data-first"]), int(c["data-first"]) + int(c["data-count"])))
    check(covered == list(range(n)), "long stream: the columns cover every unit once, in order")
    red = [c for c in cols if c.get("fill", "").lower() == RED]
    holding = [c for c in cols if any(int(c["data-first"]) <= au
                                      < int(c["data-first"]) + int(c["data-count"])
                                      for au in failing)]
    check(red == holding and all(int(c["data-failed"]) > 0 for c in red),
          f"long stream: red columns {[c['id'] for c in red]} are those holding the failing "
          f"units {sorted(failing)}")
    check({int(r["id"][4:]) for r in d.rows} == failing,
          "long stream: the table lists every failing unit")
    rects = sum(1 for t, _ in d.elements if t == "rect")
    check(rects < 6000 and len(text) < 2_000_000,
          f"long stream: a light page ({rects} rects, {len(text)} bytes)")


def test_index():
    """Several inputs: an index page links one page per input."""
    inputs = [os.path.join(DATA, "x265-slices2.hevc"), os.path.join(OUT, "damaged.hevc"),
              os.path.join(OUT, "missing.hevc")]
    index = os.path.join(OUT, "index.html")
    rc, out, err = tool(["--quiet", "--jobs", "2", "--html", index] + inputs)
    check(rc == 2, f"index: exit status 2 (a missing input), got {rc}")
    pages = [os.path.join(OUT, "index_files", f"000{i}-{os.path.basename(p)}.html")
             for i, p in enumerate(inputs, 1)]
    check(os.path.exists(pages[0]) and os.path.exists(pages[1]) and not os.path.exists(pages[2]),
          f"index: the pages {pages[:2]} are written, none for the missing input")
    with open(index, encoding="utf-8") as f:
        text = f.read()
    dom, console = render(index, "index.png", 900)
    d = parse(dom)
    check_self_contained("index", text, d, console)
    hrefs = [a["href"] for t, a in d.elements if t == "a" and "href" in a]
    check(hrefs == ["index_files/0001-x265-slices2.hevc.html",
                    "index_files/0002-damaged.hevc.html"],
          f"index: links to the two pages in input order: {hrefs}")
    rows = [a for t, a in d.elements if t == "tr" and "class" in a]
    check([r["class"] for r in rows] == ["clean", "failing", "error"],
          f"index: clean, failing, not checked: {[r.get('class') for r in rows]}")
    for h in hrefs:
        sub = parse(chromium(["--dump-dom"], "file://" + os.path.join(OUT, h))[1])
        check(any(m.get("class") == "au" for m in sub.marks), f"index: {h} opens with its plot")


def self_check_console():
    """The console check sees a script error when there is one."""
    bad = write("broken-script.html", b"<!DOCTYPE html><html><body><p>x</p>"
                b"<script>undefinedFunction();</script></body></html>")
    _, _, console = chromium(["--dump-dom"], "file://" + bad)
    check(any("Uncaught" in line for line in console),
          f"the console log shows a broken script's error: {console}")


def main():
    global TOOL, DATA, CHROMIUM, OUT
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--out", required=True, help="folder for the pages and screenshots")
    args = ap.parse_args()
    TOOL, DATA = args.tool, args.data
    CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
    if CHROMIUM is None:
        print("SKIP: no chromium (apt-get install chromium)")
        return 77
    OUT = os.path.abspath(args.out)
    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(OUT)
    self_check_console()
    test_pages()
    test_long_stream()
    test_index()
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
