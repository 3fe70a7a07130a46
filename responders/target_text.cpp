/*
 * Reads numbers and "485:" addresses strictly: a text that does not fit as a whole gives nothing,
 * not a partly read number.
 */
#include "responders/target_text.h"

std::optional<long> WholeNumber(const std::string& text, long least, long most)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    long n = 0;
    for (const char c : text) {
        const long digit = c - '0';
        // With most = 255, "256" stops at its last digit: n is 25, and (255 - 6) / 10 is 24.
        if (n > (most - digit) / 10) // past `most` already: stop before it could overflow
            return std::nullopt;
        n = n * 10 + digit;
    }
    if (n < least || n > most)
        return std::nullopt;
    return n;
}

std::optional<int> Address485(const std::string& text)
{
    if (text.compare(0, 4, "485:") != 0)
        return std::nullopt;
    const auto address = WholeNumber(text.substr(4), 0, 255);
    if (!address)
        return std::nullopt;
    return static_cast<int>(*address);
}
