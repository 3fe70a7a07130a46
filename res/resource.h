// Resource ids of the Windows program: res/palisor.rc and win32/ share them.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_MAIN 102
#define IDD_FAULTS 103
#define IDD_FIGURES 104
#define IDR_MAINFRAME 128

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

// The backend's figures dialog's controls (IDD_FIGURES).
#define IDC_FIGURES_LIST 1200
#define IDC_FIGURES_RESET 1201

// The main dialog's controls (IDD_MAIN), one list for the script and the C++.
#include "settings/control_ids.h"

// The About box's OK, for the Qt window's table made from the script (Linux
// has no Windows headers; theirs is the same definition).
#ifndef IDOK
#define IDOK 1
#endif
