/*
 * Builds the 232 reply from the sixteen texts: a three-byte header, one register per channel with
 * the high byte first, and the checksum once all else is in place.
 */
#include "responders/reply232.h"

#include "serial/crc16_modbus.h"
#include "responders/value_text.h"

#include <cstdio>

ChannelValue EncodeChannelText(const std::string& text)
{
    ChannelValue out;
    out.value = ParseValueText(text);
    const std::int32_t quotient = out.value / 256;
    const std::int32_t remainder = out.value % 256;
    // The register keeps 16 bits, the text all of them: "12345" gives quotient 0x123, so high is
    // 0x23 and low 0x45, while normalised becomes "123 45".
    out.high = static_cast<std::uint8_t>(quotient % 256);
    out.low = static_cast<std::uint8_t>(remainder);
    char buf[20];
    std::snprintf(buf, sizeof buf, "%02x %02x", static_cast<unsigned>(quotient),
                  static_cast<unsigned>(remainder));
    out.normalised = buf;
    return out;
}

Reply232 BuildReply232(const ChannelTexts232& texts)
{
    Reply232 reply;
    Frame232& f = reply.frame;
    f[0] = 0x01; // device address
    f[1] = 0x03; // read holding registers
    f[2] = 0x20; // 32 data bytes
    for (int k = 0; k < kChannelCount232; ++k) {
        ChannelValue ch = EncodeChannelText(texts[k]);
        f[3 + 2 * k] = ch.high;
        f[4 + 2 * k] = ch.low;
        reply.normalised[k] = std::move(ch.normalised);
    }
    StoreCrc16Modbus(f.data(), kReplySize232);
    return reply;
}
