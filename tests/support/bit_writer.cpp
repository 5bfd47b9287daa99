// SPDX-License-Identifier: MIT
#include "bit_writer.h"

#include <stdexcept>

namespace zqtest {

BitWriter &BitWriter::u(uint32_t n, uint64_t value) {
    if (n > 64) {
        throw std::invalid_argument("u(n) with n > 64");
    }
    // The test comes before the decrement, so i runs from n - 1 down to 0 in the body and n = 0
    // writes nothing.
    for (uint32_t i = n; i-- > 0;) {
        const auto bit = static_cast<uint8_t>((value >> i) & 1u);
        // A byte is opened just when the earlier ones are full, so bytes_ holds bits_ / 8 rounded
        // up and back() is valid below.
        if (bits_ % 8 == 0) {
            bytes_.push_back(0);
        }
        // The first bit of a byte lands in bit 7: u(1, 1) gives 0x80, and u(6, 32) after it gives
        // 0xC0.
        bytes_.back() = static_cast<uint8_t>(bytes_.back() | (bit << (7 - bits_ % 8)));
        ++bits_;
    }
    return *this;
}

BitWriter &BitWriter::expGolombRaw(uint32_t leadingZeros, uint64_t suffix) {
    for (uint32_t i = 0; i < leadingZeros; ++i) {
        u(1, 0);
    }
    u(1, 1);
    return u(leadingZeros, suffix);
}

BitWriter &BitWriter::ue(uint64_t codeNum) {
    // Code number 4 gives v = 5 (binary 101), k = 2 and suffix 1, written as 00 1 01.
    const uint64_t v = codeNum + 1;
    uint32_t k = 0;
    while ((v >> (k + 1)) != 0) {
        ++k;
    }
    return expGolombRaw(k, v - (uint64_t{1} << k));
}

BitWriter &BitWriter::se(int64_t value) {
    // H.265 Table 9-3: k > 0 maps to 2k - 1, k <= 0 to -2k.
    const uint64_t codeNum =
        value > 0 ? static_cast<uint64_t>(value) * 2 - 1 : static_cast<uint64_t>(-value) * 2;
    // For example, 3 becomes code number 5 and -3 becomes 6.
    return ue(codeNum);
}

BitWriter &BitWriter::trailingBits() {
    // The 1 bit goes out even when the writer is aligned, which then adds a whole 0x80 byte.
    u(1, 1);
    return alignZero();
}

BitWriter &BitWriter::alignZero() {
    while (bits_ % 8 != 0) {
        u(1, 0);
    }
    return *this;
}

BitWriter &BitWriter::bytes(const Bytes &data) {
    for (uint8_t b : data) {
        u(8, b);
    }
    return *this;
}

Bytes BitWriter::data() const {
    return bytes_;
}

Bytes addEmulationPrevention(const Bytes &rbsp) {
    Bytes out;
    out.reserve(rbsp.size() + rbsp.size() / 64 + 4);
    int zeros = 0;
    for (uint8_t b : rbsp) {
        // Clearing the count here keeps zeros at 2 or less: 00 00 00 00 becomes 00 00 03 00 00,
        // and the check after the loop adds a last 03.
        if (zeros == 2 && b <= 3) {
            out.push_back(0x03);
            zeros = 0;
        }
        out.push_back(b);
        zeros = (b == 0) ? zeros + 1 : 0;
    }
    // A unit must not end in 0x00 (the next start code would swallow it).
    if (!out.empty() && out.back() == 0x00) {
        out.push_back(0x03);
    }
    return out;
}

Bytes nalHeader(uint32_t nalUnitType, uint32_t temporalIdPlus1, uint32_t layerId) {
    BitWriter w;
    // The widths add up to 16 bits; type 32 with the default arguments gives 0x40 0x01.
    w.u(1, 0).u(6, nalUnitType).u(6, layerId).u(3, temporalIdPlus1);
    return w.data();
}

Bytes nalUnit(uint32_t nalUnitType, const Bytes &rbsp, uint32_t temporalIdPlus1, uint32_t layerId) {
    Bytes out = nalHeader(nalUnitType, temporalIdPlus1, layerId);
    const Bytes payload = addEmulationPrevention(rbsp);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes packet(const std::vector<Bytes> &units, StartCode form) {
    Bytes out;
    for (const Bytes &unit : units) {
        if (form == StartCode::Four) {
            out.push_back(0x00);
        }
        out.insert(out.end(), {0x00, 0x00, 0x01});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

Bytes packet(std::initializer_list<Bytes> units, StartCode form) {
    // Naming the vector type selects the other overload; passing units on unchanged would call
    // this one again.
    return packet(std::vector<Bytes>(units), form);
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

} // namespace zqtest
