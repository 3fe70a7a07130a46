#pragma once

// Control ids of the main dialog; the responders and the stored-field
// table reach the fields by them. The static texts share the id -1 and the
// About box's OK button is 1; those two have no name here, since Windows
// headers define the usual ones as macros.
enum ControlId : int {
    IDC_BTN_CLOSE = 2, // the dialog's Cancel command
    IDC_EDIT_CH1 = 1000,
    IDC_EDIT_CH2 = 1001,
    IDC_EDIT_CH3 = 1002,
    IDC_EDIT_CH4 = 1003,
    IDC_EDIT_CH5 = 1004,
    IDC_EDIT_CH6 = 1005,
    IDC_EDIT_CH7 = 1006,
    IDC_EDIT_CH8 = 1007,
    IDC_EDIT_CH9 = 1008,
    IDC_BTN_SEND232 = 1009,
    IDC_COMBO_PORT232 = 1010,
    IDC_BTN_OPEN232 = 1011,
    IDC_EDIT_CH10 = 1012,
    IDC_LOG232 = 1013,
    IDC_EDIT_CH11 = 1014,
    IDC_COMBO_PORT485 = 1015,
    IDC_BTN_OPEN485 = 1016,
    IDC_EDIT_ADDR1 = 1017,
    IDC_EDIT_VALUE1 = 1018,
    IDC_EDIT_ADDR2 = 1019,
    IDC_EDIT_VALUE2 = 1020,
    IDC_EDIT_ADDR3 = 1021,
    IDC_EDIT_VALUE3 = 1022,
    IDC_EDIT_ADDR4 = 1023,
    IDC_EDIT_VALUE4 = 1024,
    IDC_EDIT_ADDR5 = 1025,
    IDC_EDIT_VALUE5 = 1026,
    IDC_EDIT_ADDR6 = 1027,
    IDC_EDIT_VALUE6 = 1028,
    IDC_LOG485 = 1029,
    IDC_EDIT_CH12 = 1030,
    IDC_EDIT_CH13 = 1031,
    IDC_EDIT_CH14 = 1032,
    IDC_EDIT_CH15 = 1033,
    IDC_EDIT_CH16 = 1034,
};

// The sixteen channel fields in channel order (1 to 16).
constexpr int kChannelFields[16] = {
    IDC_EDIT_CH1,  IDC_EDIT_CH2,  IDC_EDIT_CH3,  IDC_EDIT_CH4,  IDC_EDIT_CH5,  IDC_EDIT_CH6,
    IDC_EDIT_CH7,  IDC_EDIT_CH8,  IDC_EDIT_CH9,  IDC_EDIT_CH10, IDC_EDIT_CH11, IDC_EDIT_CH12,
    IDC_EDIT_CH13, IDC_EDIT_CH14, IDC_EDIT_CH15, IDC_EDIT_CH16,
};

// The six device slots: (address field, value field), slot 1 first.
struct SlotFields {
    int address;
    int value;
};
constexpr SlotFields kSlotFields[6] = {
    {IDC_EDIT_ADDR1, IDC_EDIT_VALUE1}, {IDC_EDIT_ADDR2, IDC_EDIT_VALUE2},
    {IDC_EDIT_ADDR3, IDC_EDIT_VALUE3}, {IDC_EDIT_ADDR4, IDC_EDIT_VALUE4},
    {IDC_EDIT_ADDR5, IDC_EDIT_VALUE5}, {IDC_EDIT_ADDR6, IDC_EDIT_VALUE6},
};
