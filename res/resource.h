// Resource ids of the Windows program: res/palisor.rc and win32/ share them.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_MAIN 102
#define IDD_FAULTS 103
#define IDR_MAINFRAME 128
// The About item of the system menu (system commands keep the low four
// bits clear).
#define IDM_SYSMENU_ABOUT 0x0010

// The fault dialog's controls (IDD_FAULTS).
#define IDC_FAULT_LIST 1100
#define IDC_FAULT_CLEAR_ONE 1101
#define IDC_FAULT_CLEAR_ALL 1102
#define IDC_FAULT_TARGET 1103
#define IDC_FAULT_KIND 1104
#define IDC_FAULT_ARGUMENT 1105
#define IDC_FAULT_LIMIT 1106
#define IDC_FAULT_LIMIT_TEXT 1107
#define IDC_FAULT_ARM 1108
#define IDC_FAULT_ERROR 1109

#ifdef RC_INVOKED
// The control ids, for the templates only: the C++ code has them as the enum
// of settings/control_ids.h (a test checks that both agree).
#define IDC_STATIC (-1)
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
#endif
