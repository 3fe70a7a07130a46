#include "app/dialog_template.h"

#include "palisor_version.h"
#include "res/resource.h"

#include <iterator>

// kMainDialogTemplate (IDD_MAIN) and kAboutDialogTemplate (IDD_ABOUTBOX), made
// at build time from the DIALOGEX blocks of res/palisor.rc, which palisor.exe
// is built from: the two windows cannot drift apart.
#include "dialog_tables.inc"
