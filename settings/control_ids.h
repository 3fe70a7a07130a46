#pragma once

// Control ids of the main dialog, the one list of them: the resource script
// (through res/resource.h), both windows, the responders and the
// stored-field table use these names. Plain #defines, since windres reads
// this file too. IDC_BTN_CLOSE is the dialog's Cancel command; the static
// texts share IDC_STATIC.
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
#define IDC_BTN_CLOSE 2
#define IDC_EDIT_CH1 1000
#define IDC_EDIT_CH2 1001
#define IDC_EDIT_CH3 1002
#define IDC_EDIT_CH4 1003
#define IDC_EDIT_CH5 1004
#define IDC_EDIT_CH6 1005
#define IDC_EDIT_CH7 1006
#define IDC_EDIT_CH8 1007
#define IDC_EDIT_CH9 1008
#define IDC_BTN_SEND232 1009
#define IDC_COMBO_PORT232 1010
#define IDC_BTN_OPEN232 1011
#define IDC_EDIT_CH10 1012
#define IDC_LOG232 1013
#define IDC_EDIT_CH11 1014
#define IDC_COMBO_PORT485 1015
#define IDC_BTN_OPEN485 1016
#define IDC_EDIT_ADDR1 1017
#define IDC_EDIT_VALUE1 1018
#define IDC_EDIT_ADDR2 1019
#define IDC_EDIT_VALUE2 1020
#define IDC_EDIT_ADDR3 1021
#define IDC_EDIT_VALUE3 1022
#define IDC_EDIT_ADDR4 1023
#define IDC_EDIT_VALUE4 1024
#define IDC_EDIT_ADDR5 1025
#define IDC_EDIT_VALUE5 1026
#define IDC_EDIT_ADDR6 1027
#define IDC_EDIT_VALUE6 1028
#define IDC_LOG485 1029
#define IDC_EDIT_CH12 1030
#define IDC_EDIT_CH13 1031
#define IDC_EDIT_CH14 1032
#define IDC_EDIT_CH15 1033
#define IDC_EDIT_CH16 1034

#ifndef RC_INVOKED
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
#endif
