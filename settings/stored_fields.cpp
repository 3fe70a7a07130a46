/*
 * Numbers keys from 1 by position in kChannelFields and kSlotFields, so reordering those arrays
 * changes which control a saved text fills.
 */
#include "settings/stored_fields.h"

#include "settings/control_ids.h"

std::string ChannelKey232(int channel)
{
    return "val232_" + std::to_string(channel);
}

std::string AddressKey485(int slot)
{
    return "val485_Addr" + std::to_string(slot);
}

std::string ValueKey485(int slot)
{
    return "val485_Value" + std::to_string(slot);
}

std::vector<StoredField> StoredFieldTable()
{
    std::vector<StoredField> table;
    int channel = 1;
    for (int id : kChannelFields)
        table.push_back({ChannelKey232(channel++), id});
    int slot = 1;
    for (const SlotFields& s : kSlotFields)
        table.push_back({AddressKey485(slot++), s.address});
    // Restarts so both keys of a slot share its number: the third has val485_Addr3 and
    // val485_Value3.
    slot = 1;
    for (const SlotFields& s : kSlotFields)
        table.push_back({ValueKey485(slot++), s.value});
    return table;
}
