// SPDX-License-Identifier: MIT
// Damaged copies of the real streams for the rules that span slice segments,
// pictures and coded video sequences (frame_boundary_test.cpp,
// sequence_rules_test.cpp, unit_end_test.cpp): the streams' access units as
// NAL units, and a table case that feeds its packets through a fresh context
// and expects the damage to be refused at the packet that carries it, with
// the packets before it giving 0.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ZqHevcParser.h"
#include "context_driver.h"
#include "silenced_stdout.h"
#include "stream_record.h"

namespace zqtest {

inline const StreamRecord &stream(const std::string &name) {
    static const std::vector<StreamRecord> streams = projectStreams();
    for (const StreamRecord &s : streams) {
        if (s.name == name) {
            return s;
        }
    }
    static const StreamRecord none;
    ADD_FAILURE() << "no stream " << name << " in " << ZQHEVC_TEST_DATA_DIR;
    return none;
}

inline std::vector<std::vector<Bytes>> unitsOfStream(const StreamRecord &s) {
    std::vector<std::vector<Bytes>> aus;
    for (size_t i = 0; i < s.units.size(); ++i) {
        aus.push_back(nalUnitsOf(s.accessUnit(i)));
    }
    return aus;
}

inline int typeOf(const Bytes &unit) {
    return (unit[0] >> 1) & 0x3F;
}

inline Bytes withType(Bytes unit, int type) {
    unit[0] = static_cast<uint8_t>((unit[0] & 0x81) | (type << 1));
    return unit;
}

// The first unit of the access unit with the given type.
inline const Bytes &unitOfType(const std::vector<Bytes> &au, int type) {
    for (const Bytes &u : au) {
        if (typeOf(u) == type) {
            return u;
        }
    }
    ADD_FAILURE() << "no unit of type " << type;
    return au.front();
}

struct Outcomes {
    std::vector<int32_t> rc;
    size_t firstFailure; // rc.size() when every packet gave 0
};

inline Outcomes feedAll(const std::vector<Bytes> &packets) {
    ContextDriver driver;
    SilencedStdout quiet;
    Outcomes r{{}, packets.size()};
    for (const Bytes &p : packets) {
        r.rc.push_back(driver.feed(p));
        if (r.rc.back() != HEVCPARSER_OK && r.firstFailure == packets.size()) {
            r.firstFailure = r.rc.size() - 1;
        }
    }
    return r;
}

// A damaged copy: its packets, the packet that must be refused and its code.
// No packets when the streams it is made from are missing or too short.
struct Damage {
    const char *name;
    std::vector<Bytes> packets;
    size_t failsAt;
    int32_t rc;
};

// One row of a table of damages: a name that gtest can print and the
// function that makes the damaged copy (made in the test, not when the
// table is built, so that missing streams fail the test that needs them).
struct DamageCase {
    const char *id;
    Damage (*make)();
};

// What gtest prints of a row: its name.
inline void PrintTo(const DamageCase &c, std::ostream *os) {
    *os << c.id;
}

inline std::string damageCaseName(const ::testing::TestParamInfo<DamageCase> &info) {
    return info.param.id;
}

inline void expectRefusedAtItsPacket(const Damage &c) {
    ASSERT_FALSE(c.packets.empty()) << "the streams of this damage are missing or too short";
    SCOPED_TRACE(c.name);
    const Outcomes r = feedAll(c.packets);
    EXPECT_EQ(r.firstFailure, c.failsAt);
    ASSERT_LT(c.failsAt, r.rc.size());
    EXPECT_EQ(r.rc[c.failsAt], c.rc);
}

} // namespace zqtest
