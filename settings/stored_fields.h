#pragma once
#include <string>
#include <vector>

// The settings keys of the fields the tool keeps in conn.ini, and which
// control each key fills.

// "val232_" + channel number (1 to 16).
std::string ChannelKey232(int channel);
// "val485_Addr" / "val485_Value" + slot number (1 to 6).
std::string AddressKey485(int slot);
std::string ValueKey485(int slot);

// Every stored field in the order the window loads them at start: channels
// 1 to 16, then the six addresses, then the six values.
struct StoredField {
    std::string key;
    int controlId;
};
std::vector<StoredField> StoredFieldTable();
