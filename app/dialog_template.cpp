/*
 * Holds the two dialogs as constant tables that BuildDialog walks row by row, making one widget
 * per row. Row order is therefore the Tab order among the controls that take focus, so moving a
 * row moves its Tab stop: the second row of 232 fields comes after the wide log, although it sits
 * higher up. The page keeps pointers to the rows and a reference to the template, which stay valid
 * because both are static data. The builder decodes each text with fromUtf8, so the literals must
 * compile to UTF-8.
 */
#include "app/dialog_template.h"

#include "palisor_version.h"

#include <iterator>

namespace {

using K = ControlKind;

// IDD_MAIN: the 232 panel above, the 485 panel below, Close at the bottom right.
const ControlTemplate kMainControls[] = {
    {K::PushButton, 2, "关闭", 651, 367, 67, 20},
    {K::StaticText, -1, "一、232串口", 31, 20, 45, 8},
    {K::Edit, 1000, "", 32, 64, 34, 19},
    {K::Edit, 1001, "", 72, 64, 34, 19},
    {K::Edit, 1002, "", 112, 64, 34, 19},
    {K::Edit, 1003, "", 152, 64, 34, 19},
    {K::Edit, 1004, "", 192, 64, 34, 19},
    {K::Edit, 1005, "", 232, 64, 34, 19},
    {K::Edit, 1006, "", 272, 64, 34, 19},
    {K::Edit, 1007, "", 312, 64, 34, 19},
    {K::StaticText, -1, "1路", 43, 50, 13, 8},
    {K::StaticText, -1, "2路", 82, 50, 13, 8},
    {K::StaticText, -1, "3路", 122, 50, 13, 8},
    {K::StaticText, -1, "4路", 162, 50, 13, 8},
    {K::StaticText, -1, "5路", 202, 50, 13, 8},
    {K::StaticText, -1, "6路", 242, 50, 13, 8},
    {K::StaticText, -1, "7路", 282, 50, 13, 8},
    {K::StaticText, -1, "8路", 322, 50, 13, 8},
    {K::PushButton, 1009, "发送", 31, 160, 47, 19},
    {K::StaticText, -1, "选择串口：", 96, 21, 41, 8},
    {K::DropList, 1010, "", 140, 18, 48, 113},
    {K::PushButton, 1011, "打开串口", 202, 16, 52, 17},
    {K::LogPane, 1013, "", 363, 9, 358, 171},
    {K::StaticText, -1, "注：此处填的值是模拟传感器传的电信号值，而监控后台显示的是公式计算之后的值", 32, 145, 297, 8},
    {K::StaticText, -1, "一、485串口", 33, 208, 45, 8},
    {K::StaticText, -1, "选择串口：", 98, 209, 41, 8},
    {K::DropList, 1015, "", 142, 206, 48, 113},
    {K::PushButton, 1016, "打开串口", 202, 204, 52, 17},
    {K::StaticText, -1, "地址", 37, 227, 17, 8},
    {K::StaticText, -1, "值", 95, 227, 9, 8},
    {K::NumberEdit, 1017, "", 35, 241, 24, 17},
    {K::Edit, 1018, "", 72, 241, 64, 17},
    {K::NumberEdit, 1019, "", 35, 261, 24, 17},
    {K::Edit, 1020, "", 72, 261, 64, 17},
    {K::NumberEdit, 1021, "", 35, 280, 24, 17},
    {K::Edit, 1022, "", 72, 280, 64, 17},
    {K::NumberEdit, 1023, "", 35, 299, 24, 17},
    {K::Edit, 1024, "", 72, 299, 64, 17},
    {K::NumberEdit, 1025, "", 35, 318, 24, 17},
    {K::Edit, 1026, "", 72, 318, 64, 17},
    {K::NumberEdit, 1027, "", 35, 338, 24, 17},
    {K::Edit, 1028, "", 72, 338, 64, 17},
    {K::LogPaneWide, 1029, "", 361, 208, 358, 148},
    {K::StaticText, -1, "收到后台查询时自动回复", 93, 166, 89, 8},
    {K::StaticText, -1, "收到后台查询时自动回复", 35, 363, 89, 8},
    {K::Edit, 1008, "", 32, 102, 34, 19},
    {K::Edit, 1012, "", 72, 102, 34, 19},
    {K::Edit, 1014, "", 112, 102, 34, 19},
    {K::Edit, 1030, "", 152, 102, 34, 19},
    {K::Edit, 1031, "", 192, 102, 34, 19},
    {K::Edit, 1032, "", 232, 102, 34, 19},
    {K::Edit, 1033, "", 272, 102, 34, 19},
    {K::Edit, 1034, "", 312, 102, 34, 19},
    {K::StaticText, -1, "9路", 43, 88, 13, 8},
    {K::StaticText, -1, "10路", 82, 88, 17, 8},
    {K::StaticText, -1, "11路", 122, 88, 17, 8},
    {K::StaticText, -1, "12路", 162, 88, 17, 8},
    {K::StaticText, -1, "13路", 202, 88, 17, 8},
    {K::StaticText, -1, "14路", 242, 88, 17, 8},
    {K::StaticText, -1, "15路", 282, 88, 17, 8},
    {K::StaticText, -1, "16路", 322, 88, 17, 8},
};

// PALISOR_VERSION has to be a string literal, as it is joined to the text before it. A version too
// long for the label's 114 units, 171 px at 96 dpi, first shrinks the whole dialog's font, down to
// 8 points, and then widens the label.
const ControlTemplate kAboutControls[] = {
    {K::StaticIcon, -1, "", 14, 14, 21, 20},
    {K::StaticText, -1, "Palisor, Version " PALISOR_VERSION, 42, 14, 114, 8},
    {K::StaticText, -1, "Serial sensor simulator", 42, 26, 114, 8},
    {K::DefaultPushButton, 1, "OK", 113, 41, 50, 14},
};

} // namespace

// Sizes are in dialog units: at 96 dpi the width is 735 * 6 / 4 = 1102.5, rounded to 1103 px, and
// the height 397 * 13 / 8, rounded to 645 px. The count comes from the array, so a new row needs
// no second edit.
const DialogTemplate kMainDialogTemplate = {"Palisor", 735, 397, kMainControls, std::size(kMainControls)};
const DialogTemplate kAboutDialogTemplate = {"About Palisor", 170, 62, kAboutControls, std::size(kAboutControls)};
