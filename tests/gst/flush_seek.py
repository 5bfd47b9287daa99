#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A flushing seek in the middle of a stream through hevccheck, with
GObject introspection (python3-gi, gir1.2-gstreamer-1.0); run by
check_hevccheck.py in its own environment (GST_PLUGIN_PATH, the registry).

  flush_seek.py MP4 SECONDS

filesrc ! qtdemux ! h265parse ! hevccheck stats-interval=1000000 ! fakesink:
prerolls, reads the element's access-units property, seeks (FLUSH |
KEY_UNIT) to SECONDS, plays to EOS. Prints one JSON object: before_seek (the
property then), after (the property at EOS), and messages, every element
message of hevccheck in order as the structure's text (as gst-launch-1.0 -m
prints it), and "seek" where the seek came.

Exit status: 0 done, 1 the pipeline failed, 77 no GObject introspection.
"""
import json
import sys

try:
    import gi
    gi.require_version("Gst", "1.0")
    from gi.repository import Gst
except (ImportError, ValueError) as e:
    print(f"skipped: GObject introspection for GStreamer is missing: {e}")
    sys.exit(77)


def main():
    mp4, seconds = sys.argv[1], float(sys.argv[2])
    Gst.init(None)
    pipeline = Gst.parse_launch(
        f"filesrc location={mp4} ! qtdemux ! h265parse ! "
        "hevccheck name=check stats-interval=1000000 ! fakesink")
    check = pipeline.get_by_name("check")
    bus = pipeline.get_bus()
    messages = []

    def drain(until=None, timeout=10 * Gst.SECOND):
        """Element messages of hevccheck into messages, until a message of a
        type in until (returned) or an error (None)."""
        types = Gst.MessageType.ELEMENT | Gst.MessageType.ERROR
        if until is not None:
            types |= until
        while True:
            msg = bus.timed_pop_filtered(timeout, types)
            if msg is None:
                return None
            if msg.type == Gst.MessageType.ERROR:
                print(f"error: {msg.parse_error()}", file=sys.stderr)
                return None
            if msg.type == Gst.MessageType.ELEMENT and msg.src == check:
                s = msg.get_structure()
                messages.append(s.to_string())
                continue
            if until is not None and msg.type & until:
                return msg

    pipeline.set_state(Gst.State.PAUSED)
    if pipeline.get_state(10 * Gst.SECOND)[0] != Gst.StateChangeReturn.SUCCESS:
        print("error: no preroll", file=sys.stderr)
        return 1
    drain(timeout=0)
    before = check.get_property("access-units")
    messages.append("seek")
    if not pipeline.seek_simple(Gst.Format.TIME, Gst.SeekFlags.FLUSH | Gst.SeekFlags.KEY_UNIT,
                                int(seconds * Gst.SECOND)):
        print("error: the seek was refused", file=sys.stderr)
        return 1
    pipeline.set_state(Gst.State.PLAYING)
    eos = drain(until=Gst.MessageType.EOS)
    after = check.get_property("access-units")
    pipeline.set_state(Gst.State.NULL)
    if eos is None:
        return 1
    print(json.dumps({"before_seek": before, "after": after, "messages": messages}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
