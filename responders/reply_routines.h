#pragma once
#include "responders/reply485.h"

#include <string>

class CChannelLink;

// The dialog's fields as the reply routines reach them, by control id. The
// window provides them; anything else that holds field texts can too.
struct DialogFields {
    void* owner = nullptr;
    std::string (*pfnGetText)(void* owner, int controlId) = nullptr;
    void (*pfnSetText)(void* owner, int controlId, const std::string& text) = nullptr;
};

// The fields of anything that reads and writes them by control id with
// GetFieldText(id) and SetFieldText(id, text): a dialog, or a plain store.
template <class Owner>
DialogFields FieldsOf(Owner& owner)
{
    DialogFields fields;
    fields.owner = &owner;
    fields.pfnGetText = [](void* o, int id) { return static_cast<Owner*>(o)->GetFieldText(id); };
    fields.pfnSetText = [](void* o, int id, const std::string& text) { static_cast<Owner*>(o)->SetFieldText(id, text); };
    return fields;
}

// The 232 reply: reads the sixteen channel fields, saves all sixteen keys
// and rewrites all sixteen fields in normalised form, then sends the frame.
// The result of the link's Send.
int SendReply232(const DialogFields& fields, CChannelLink& link);

// Finds the first slot whose address field holds `address`; when there is
// one, rewrites its value field, saves its two keys and fills `frame`.
// 1 when a slot was found; 0 leaves frame, fields and file untouched. A
// failed save is told in `link`'s pane.
int FillDeviceValue(const DialogFields& fields, int address, Frame485& frame, CChannelLink& link);

// The 485 reply for a queried address: 1 when a slot answered (its frame
// handed to the link), 0 when none has the address.
int SendReply485(const DialogFields& fields, CChannelLink& link, int address);

