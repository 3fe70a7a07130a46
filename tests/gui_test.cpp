// The real dialog under Qt's offscreen platform, each test in its own
// working folder, ports provided by pseudo-terminals through "Ports".
#include "app/about_dlg.h"
#include "app/fault_dlg.h"
#include "app/figures_dlg.h"
#include "app/dialog_template.h"
#include "app/log_view.h"
#include "app/palisor_dlg.h"
#include "control/automation.h"
#include "responders/channel_wiring.h"
#include "responders/reply232.h"
#include "scenario/shapes.h"
#include "responders/reply485.h"
#include "serial/serial_port.h"
#include "settings/control_ids.h"
#include "settings/stored_fields.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_window.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <atomic>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

// Readable sizes and rectangles in failure messages.
static void PrintTo(const QSize& s, std::ostream* os)
{
    *os << s.width() << "x" << s.height();
}

static void PrintTo(const QRect& r, std::ostream* os)
{
    *os << r.width() << "x" << r.height() << "+" << r.x() << "+" << r.y();
}

namespace {

const Bytes kPoll232 = {0x01, 0x03, 0x00, 0x00, 0x00, 0x10, 0x44, 0x06};
const Bytes kPoll485 = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0E, 0xC4, 0x0E}; // address 1

// conn.ini with the given [Config] lines and a "Ports" section in which only
// the given COM numbers have a device (so the machine's own ports never show).
void WriteConnIni(const std::string& config, const std::map<int, std::string>& ports)
{
    std::string text = config.empty() ? "" : "[Config]\n" + config;
    text += "[Ports]\n";
    for (int n = 1; n <= 255; ++n) {
        const auto it = ports.find(n);
        text += "COM" + std::to_string(n) + "=" + (it == ports.end() ? "" : it->second) + "\n";
    }
    WriteFileText("conn.ini", text);
    // From an earlier day, as a file a window starts with mostly is: one
    // just written by someone else is not saved over for two seconds.
    const timespec past[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, "conn.ini", past, 0));
}

// The [Config] section of conn.ini as it stands.
std::string ConfigSection()
{
    const std::string all = ReadFileOrEmpty("conn.ini");
    const auto start = all.find("[Config]\n");
    if (start == std::string::npos)
        return {};
    const auto end = all.find("\n[", start + 1);
    return all.substr(start + 9, end == std::string::npos ? std::string::npos : end + 1 - start - 9);
}

QStringList PaneLines(CPalisorDlg& dlg, int id)
{
    auto* pane = static_cast<LogView*>(dlg.GetDlgItem(id));
    pane->Flush();
    QStringList lines = pane->toPlainText().split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

QComboBox* List(CPalisorDlg& dlg, int id)
{
    return static_cast<QComboBox*>(dlg.GetDlgItem(id));
}

QStringList Entries(QComboBox* list)
{
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->itemText(i);
    return items;
}

bool WaitUntil(const std::function<bool()>& done)
{
    return QTest::qWaitFor(done, 5000);
}

// The offscreen screens the tests put windows on: a desktop at 96 dpi (the
// primary), one at 144 logical dpi, a 2x one and a screen too small for the
// dialog.
const char* const kScreens = R"({"screens": [
  {"name": "desk", "x": 0, "y": 0, "width": 1920, "height": 1200, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
  {"name": "dpi144", "x": 1920, "y": 0, "width": 2400, "height": 1500, "logicalDpi": 144, "logicalBaseDpi": 144, "dpr": 1},
  {"name": "2x", "x": 4320, "y": 0, "width": 3000, "height": 2000, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 2},
  {"name": "small", "x": 7320, "y": 0, "width": 800, "height": 600, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";

QScreen* Screen(const char* name)
{
    for (QScreen* s : QGuiApplication::screens())
        if (s->name() == QLatin1String(name))
            return s;
    throw std::runtime_error(std::string("no screen ") + name);
}

// Screens form one desktop: a window is on the screen its place is on.
void ShowOn(QWidget& window, const char* screen)
{
    window.move(Screen(screen)->availableGeometry().topLeft());
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

QScrollArea* ScrollArea(CPalisorDlg& dlg)
{
    return dlg.findChild<QScrollArea*>();
}

// Every control on the page, none overlapping another, every text whole.
void ExpectLaidOut(CPalisorDlg& dlg)
{
    QWidget* page = ScrollArea(dlg)->widget();
    const auto controls = page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(kMainDialogTemplate.count, std::size_t(controls.size()));
    for (int i = 0; i < controls.size(); ++i) {
        const QRect r = controls[i]->geometry();
        EXPECT_TRUE(page->rect().contains(r)) << i;
        if (auto* label = qobject_cast<QLabel*>(controls[i])) {
            const QFontMetrics fm = label->fontMetrics();
            EXPECT_GE(r.width(), fm.horizontalAdvance(label->text())) << label->text().toStdString();
            EXPECT_GE(r.height(), fm.height()) << label->text().toStdString();
        }
        for (int j = i + 1; j < controls.size(); ++j)
            EXPECT_FALSE(r.intersects(controls[j]->geometry())) << i << " overlaps " << j;
    }
}

// Reads n reply bytes from the backend's side while the dialog keeps running.
Bytes ReadReply(PtyPair& pty, std::size_t n)
{
    Bytes got;
    WaitUntil([&] {
        const Bytes more = pty.Read(n - got.size(), 0ms);
        got.insert(got.end(), more.begin(), more.end());
        return got.size() == n;
    });
    return got;
}

// The faults, scenario slot and backend's figures the program always has,
// attached before any port opens, as the program does.
std::unique_ptr<Automation> AttachedAutomation()
{
    std::string error;
    AutomationOptions options;
    options.measure = true;
    auto automation = Automation::Create(options, g_panel, g_replies, error);
    if (!automation)
        throw std::runtime_error(error);
    automation->Attach();
    return automation;
}

class GuiTest : public ::testing::Test {
protected:
    TempWorkDir dir;
    std::unique_ptr<Automation> automation = AttachedAutomation();
    PtyPair com1, com3, com12;
    std::map<int, std::string> Ports()
    {
        return {{1, com1.slavePath()}, {3, com3.slavePath()}, {12, com12.slavePath()}};
    }
};

TEST_F(GuiTest, FirstStartWithoutStoredSettings)
{
    WriteConnIni("", Ports());
    CPalisorDlg dlg(*automation);
    for (int id : {IDC_COMBO_PORT232, IDC_COMBO_PORT485}) {
        EXPECT_EQ(QStringList({"1", "3", "12"}), Entries(List(dlg, id)));
        EXPECT_EQ(-1, List(dlg, id)->currentIndex());
        EXPECT_EQ(QString::fromStdString(com12.slavePath()), List(dlg, id)->itemData(2, Qt::ToolTipRole).toString());
    }
    EXPECT_TRUE(PaneLines(dlg, IDC_LOG232).isEmpty());
    EXPECT_TRUE(PaneLines(dlg, IDC_LOG485).isEmpty());
    EXPECT_EQ("PORT_232=\nPORT_485=\n", ConfigSection());
    for (int id : kChannelFields)
        EXPECT_EQ("", dlg.GetFieldText(id));
}

// TCP endpoints are listed by their COM number, as virtual ports are; the
// hover text is the address.
TEST_F(GuiTest, TcpEndpointsListedWithTheirAddress)
{
    auto ports = Ports();
    ports[20] = "tcp-listen:127.0.0.1:0";
    ports[21] = "tcp-connect:192.0.2.10:4001";
    WriteConnIni("", ports);
    CPalisorDlg dlg(*automation);
    for (int id : {IDC_COMBO_PORT232, IDC_COMBO_PORT485}) {
        EXPECT_EQ(QStringList({"1", "3", "12", "20", "21"}), Entries(List(dlg, id)));
        EXPECT_EQ("tcp-listen 127.0.0.1:0", List(dlg, id)->itemData(3, Qt::ToolTipRole).toString());
        EXPECT_EQ("tcp-connect 192.0.2.10:4001", List(dlg, id)->itemData(4, Qt::ToolTipRole).toString());
    }
}

struct StartCase {
    const char* name;
    std::string config;
    int index232, index485;
    QStringList pane232, pane485;
    std::string configAfter; // the port keys only
};

TEST_F(GuiTest, StoredPortsAtStart)
{
    const StartCase cases[] = {
        {"both present", "PORT_232=3\nPORT_485=12\n", 1, 2, {"打开串口3成功"}, {"打开串口12成功"},
         "PORT_232=3\nPORT_485=12\n"},
        {"same port for both", "PORT_232=3\nPORT_485=3\n", 1, 1, {"打开串口3成功"}, {"打开串口3失败"},
         "PORT_232=3\nPORT_485=3\n"},
        // A missing port keeps its key and its list entry (after 3 and
        // before 12) and says why; a text that names no port ("03") is a
        // list without selection, stored as such.
        {"stored port missing", "PORT_232=5\nPORT_485=03\n", 2, -1, {"打开串口5失败"}, {}, "PORT_232=5\nPORT_485=\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteConnIni(c.config, Ports());
        CPalisorDlg dlg(*automation);
        EXPECT_EQ(c.index232, List(dlg, IDC_COMBO_PORT232)->currentIndex());
        EXPECT_EQ(c.index485, List(dlg, IDC_COMBO_PORT485)->currentIndex());
        EXPECT_EQ(c.pane232, PaneLines(dlg, IDC_LOG232));
        EXPECT_EQ(c.pane485, PaneLines(dlg, IDC_LOG485));
        EXPECT_EQ(c.configAfter, ConfigSection());
    }
}

// A stored port that is not there at start keeps its key, says why, and is
// opened once it comes; then it is lost and comes back again.
TEST_F(GuiTest, MissingAndLostPortsComeBack)
{
    const std::string device = dir.path() + "/com5";
    WriteConnIni("PORT_232=5\n", {{5, device}});
    CPalisorDlg dlg(*automation);
    EXPECT_EQ((QStringList {"打开串口5失败"}), PaneLines(dlg, IDC_LOG232));
    EXPECT_EQ("PORT_232=5\nPORT_485=\n", ConfigSection());
    // The list shows the port it is waiting for, so an Open click keeps it.
    EXPECT_EQ("5", List(dlg, IDC_COMBO_PORT232)->currentText());

    auto line = std::make_unique<PtyPair>();
    ASSERT_EQ(0, ::symlink(line->slavePath().c_str(), device.c_str())); // plugged in
    ASSERT_TRUE(WaitUntil([&] { return PaneLines(dlg, IDC_LOG232).size() == 2; }));
    EXPECT_EQ("打开串口5成功", PaneLines(dlg, IDC_LOG232).back());
    line->Write(kPoll232);
    EXPECT_EQ(37u, ReadReply(*line, 37).size());

    line.reset(); // unplugged
    ASSERT_TRUE(WaitUntil([&] { return PaneLines(dlg, IDC_LOG232).contains("串口5已断开"); }));
    ::unlink(device.c_str());
    line = std::make_unique<PtyPair>();
    ASSERT_EQ(0, ::symlink(line->slavePath().c_str(), device.c_str()));
    ASSERT_TRUE(WaitUntil([&] { return PaneLines(dlg, IDC_LOG232).back() == "打开串口5成功"; }));
    EXPECT_EQ(0u, ConfigSection().find("PORT_232=5\nPORT_485=\n")); // never erased on the way
}

TEST_F(GuiTest, SecondOpenClickLogsOneMoreLine)
{
    WriteConnIni("PORT_232=3\n", Ports());
    CPalisorDlg dlg(*automation);
    QTest::mouseClick(dlg.GetDlgItem(IDC_BTN_OPEN232), Qt::LeftButton);
    EXPECT_EQ(QStringList({"打开串口3成功", "打开串口3成功"}), PaneLines(dlg, IDC_LOG232));
    List(dlg, IDC_COMBO_PORT232)->setCurrentIndex(-1);
    QTest::mouseClick(dlg.GetDlgItem(IDC_BTN_OPEN232), Qt::LeftButton);
    EXPECT_EQ(2, PaneLines(dlg, IDC_LOG232).size()); // closed silently
    EXPECT_TRUE(ProbeSerialDevice(com3.slavePath()));
    EXPECT_EQ("PORT_232=\nPORT_485=\n", ConfigSection());
}

// A conn.ini that is a pipe would hang the start: it is refused, said in
// both panes, and the window runs without settings.
TEST_F(GuiTest, SettingsFileThatIsNoFileIsSaidAndLeftAlone)
{
    ASSERT_EQ(0, ::mkfifo("conn.ini", 0666));
    CPalisorDlg dlg(*automation);
    for (int id : {IDC_LOG232, IDC_LOG485}) // then, on the first save, "保存conn.ini失败"
        EXPECT_EQ("conn.ini is not a regular file: no setting is read or saved", PaneLines(dlg, id).value(0));
    EXPECT_EQ(-1, List(dlg, IDC_COMBO_PORT232)->currentIndex());
    struct stat st {};
    ASSERT_EQ(0, ::lstat("conn.ini", &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A second [Config] section is read past: said once in both panes.
TEST_F(GuiTest, SecondConfigSectionIsSaid)
{
    WriteFileText("conn.ini", "[Config]\nval232_1=1\n[Config]\nval232_1=2\n");
    CPalisorDlg dlg(*automation);
    for (int id : {IDC_LOG232, IDC_LOG485})
        EXPECT_EQ(QStringList({"conn.ini line 3 starts a second [Config] section: its keys are not read, and saves go "
                               "to the first"}),
                  PaneLines(dlg, id));
}

TEST_F(GuiTest, StoredValuesLoadUnchanged)
{
    WriteConnIni("val232_10=1F4\nval232_12=x\nval485_Addr6=05\nval485_Value6=zz\n", Ports());
    CPalisorDlg dlg(*automation);
    EXPECT_EQ("1F4", dlg.GetFieldText(1012));
    EXPECT_EQ("", dlg.GetFieldText(1009)); // the Send button, not a field
    EXPECT_EQ("x", dlg.GetFieldText(IDC_EDIT_CH12));
    EXPECT_EQ("05", dlg.GetFieldText(IDC_EDIT_ADDR6));
    EXPECT_EQ("zz", dlg.GetFieldText(IDC_EDIT_VALUE6));
}

TEST_F(GuiTest, PollIsAnsweredWithNormalisedSavedFields)
{
    WriteConnIni("PORT_232=3\nval232_1=1a2\nval232_2=12 34\nval232_3=ffff\nval232_4=10000\nval232_5=-5\n"
                 "val232_16=0x1A\n",
                 Ports());
    CPalisorDlg dlg(*automation);
    com3.Write(kPoll232);
    const Bytes reply = ReadReply(com3, 37);
    Bytes expected = {0x01, 0x03, 0x20, 0x01, 0xA2, 0x12, 0x34, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x05};
    expected.resize(33, 0);
    for (std::uint8_t b : {0x00, 0x1A, 0x7A, 0x80})
        expected.push_back(b);
    EXPECT_EQ(expected, reply);

    const std::string normalised[16] = {"01 a2", "12 34", "ff ff", "100 00", "00 05", "00 00", "00 00", "00 00",
                                        "00 00", "00 00", "00 00", "00 00", "00 00", "00 00", "00 00", "00 1a"};
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(normalised[k], dlg.GetFieldText(kChannelFields[k]));
    const std::string after = ConfigSection();
    for (int k = 0; k < 16; ++k)
        EXPECT_NE(std::string::npos, after.find(ChannelKey232(k + 1) + "=" + normalised[k] + "\n"));

    // The sent line follows the frame from the reader thread.
    ASSERT_TRUE(WaitUntil([&] { return PaneLines(dlg, IDC_LOG232).size() >= 3; }));
    const QStringList lines = PaneLines(dlg, IDC_LOG232);
    ASSERT_EQ(3, lines.size());
    EXPECT_TRUE(lines[1].endsWith(" 收到数据：01 03 00 00 00 10 44 06 "));
    EXPECT_TRUE(lines[2].contains(" 发送：01 03 20 01 a2 "));
    EXPECT_TRUE(lines[2].endsWith("00 1a 7a 80 "));
}

TEST_F(GuiTest, SendWithoutPortStillNormalisesAndSaves)
{
    WriteConnIni("", Ports());
    CPalisorDlg dlg(*automation);
    dlg.SetFieldText(IDC_EDIT_CH1, "1f4");
    QTest::mouseClick(dlg.GetDlgItem(IDC_BTN_SEND232), Qt::LeftButton);
    EXPECT_EQ("01 f4", dlg.GetFieldText(IDC_EDIT_CH1));
    EXPECT_EQ(QStringList({"串口未成功打开"}), PaneLines(dlg, IDC_LOG232));
    std::string expected = "PORT_232=\nPORT_485=\nval232_1=01 f4\n";
    for (int n = 2; n <= 16; ++n)
        expected += "val232_" + std::to_string(n) + "=00 00\n";
    EXPECT_EQ(expected, ConfigSection());
}

struct SlotCase {
    const char* name;
    SlotTable485 fields;
    std::uint8_t query;
    int answeringSlot; // 0: silent
};

TEST_F(GuiTest, DeviceSlotsAnswerTheirAddress)
{
    const SlotCase cases[] = {
        {"first match wins", {{{"1", "11"}, {"07", "abc"}, {"7", "22"}}}, 7, 2},
        {"empty address is 0", {}, 0, 1},
        {"hex prefix is not decimal", {{{"0x05", "1"}, {"9", ""}, {"9", ""}, {"9", ""}, {"9", ""}, {"9", ""}}}, 5, 0},
        {"200 answers c8", {{{"1", ""}, {"2", ""}, {"200", "7fffffff"}}}, 200, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteConnIni("PORT_485=12\n", Ports());
        CPalisorDlg dlg(*automation);
        for (int i = 0; i < 6; ++i) {
            dlg.SetFieldText(kSlotFields[i].address, c.fields[i].address);
            dlg.SetFieldText(kSlotFields[i].value, c.fields[i].value);
        }
        com12.Write({c.query, 0x03, 0x00, 0x00});
        ASSERT_TRUE(WaitUntil([&] { return PaneLines(dlg, IDC_LOG485).size() >= 2; }));
        // A query that slot 6 answers follows, so the first reply read
        // tells whether the first query was answered.
        dlg.SetFieldText(kSlotFields[5].address, "250");
        com12.Write({250});
        const auto expected = BuildReply485(c.query, c.fields);
        const Bytes first = ReadReply(com12, 33);
        ASSERT_EQ(33u, first.size());
        if (c.answeringSlot == 0) {
            EXPECT_EQ(250, first[0]);
            EXPECT_EQ(c.fields[0].value, dlg.GetFieldText(kSlotFields[0].value));
            WaitUntil([&] { return PaneLines(dlg, IDC_LOG485).size() >= 4; });
            EXPECT_EQ(4, PaneLines(dlg, IDC_LOG485).size()); // open, two receive lines, one sent
            continue;
        }
        ASSERT_TRUE(expected);
        EXPECT_EQ(c.answeringSlot, expected->slot);
        EXPECT_EQ(Bytes(expected->frame.begin(), expected->frame.end()), first);
        const int slot = c.answeringSlot - 1;
        EXPECT_EQ(expected->normalised, dlg.GetFieldText(kSlotFields[slot].value));
        EXPECT_EQ(c.fields[slot].address, dlg.GetFieldText(kSlotFields[slot].address));
        EXPECT_NE(std::string::npos, ConfigSection().find(AddressKey485(slot + 1) + "=" + expected->addressText + "\n"
                                                          + ValueKey485(slot + 1) + "=" + expected->normalised + "\n"));
        ReadReply(com12, 33); // the second reply, for slot 6
    }
}

TEST_F(GuiTest, NoMatchChangesNothing)
{
    WriteConnIni("PORT_485=12\nval485_Addr1=1\nval485_Value1=12\n", Ports());
    CPalisorDlg dlg(*automation);
    const std::string before = ReadFileOrEmpty("conn.ini");
    ASSERT_EQ(0, dlg.OnSend485(0, 9));
    EXPECT_EQ("12", dlg.GetFieldText(IDC_EDIT_VALUE1));
    EXPECT_EQ(before, ReadFileOrEmpty("conn.ini"));
    EXPECT_EQ(1, PaneLines(dlg, IDC_LOG485).size()); // only the open line
}

TEST_F(GuiTest, ChannelsAnswerWhileTheAboutBoxIsOpen)
{
    WriteConnIni("PORT_232=3\n", Ports());
    CPalisorDlg dlg(*automation);
    Bytes reply;
    bool aboutWasOpen = false;
    QTimer::singleShot(0, [&] {
        auto* about = dynamic_cast<CAboutDlg*>(QApplication::activeModalWidget());
        aboutWasOpen = about != nullptr;
        com3.Write(kPoll232);
        reply = ReadReply(com3, 37);
        if (about)
            about->accept();
    });
    dlg.OnSysCommand(CPalisorDlg::IDM_SYSMENU_ABOUT);
    EXPECT_TRUE(aboutWasOpen);
    EXPECT_EQ(37u, reply.size());
}

// The UI thread is held, inside the About box's modal loop, for the whole
// exchange: every poll is still answered with the panel's values; the pane
// lines come once the UI thread is back, in order.
TEST_F(GuiTest, PollsAreAnsweredWhileTheUiThreadIsHeld)
{
    WriteConnIni("PORT_232=3\nPORT_485=12\nval232_1=1234\nval485_Addr2=7\nval485_Value2=abc\n", Ports());
    CPalisorDlg dlg(*automation);
    const Bytes poll485 = {0x07, 0x03, 0x00, 0x00, 0x00, 0x0E, 0xC4, 0x68};
    ChannelTexts232 channels;
    channels[0] = "1234";
    const Bytes expected232 = [&] { const auto r = BuildReply232(channels); return Bytes(r.frame.begin(), r.frame.end()); }();
    SlotTable485 table {};
    table[1] = {"7", "abc"};
    const auto reply485 = BuildReply485(7, table);
    ASSERT_TRUE(reply485);
    const Bytes expected485(reply485->frame.begin(), reply485->frame.end());
    const QStringList open232 = PaneLines(dlg, IDC_LOG232), open485 = PaneLines(dlg, IDC_LOG485);
    auto paneText = [&](int id) { return dlg.GetDlgItem(id)->property("plainText").toString(); };
    const QString before232 = paneText(IDC_LOG232), before485 = paneText(IDC_LOG485);

    constexpr int kPolls = 3;
    std::vector<Bytes> got232, got485;
    bool aboutWasOpen = false;
    QString during232, during485;
    QTimer::singleShot(0, [&] {
        auto* about = dynamic_cast<CAboutDlg*>(QApplication::activeModalWidget());
        aboutWasOpen = about != nullptr;
        for (int i = 0; i < kPolls; ++i) { // the UI thread takes no event meanwhile
            com3.Write(kPoll232);
            got232.push_back(com3.Read(37));
            com12.Write(poll485);
            got485.push_back(com12.Read(33));
        }
        during232 = paneText(IDC_LOG232);
        during485 = paneText(IDC_LOG485);
        if (about)
            about->accept();
    });
    dlg.OnSysCommand(CPalisorDlg::IDM_SYSMENU_ABOUT);

    EXPECT_TRUE(aboutWasOpen);
    ASSERT_EQ(std::size_t(kPolls), got232.size());
    for (int i = 0; i < kPolls; ++i) {
        EXPECT_EQ(expected232, got232[i]) << i;
        EXPECT_EQ(expected485, got485[i]) << i;
    }
    EXPECT_EQ(before232, during232); // no line could reach a pane while the UI was held
    EXPECT_EQ(before485, during485);
    ASSERT_TRUE(WaitUntil([&] {
        return PaneLines(dlg, IDC_LOG232).size() == 1 + 2 * kPolls && PaneLines(dlg, IDC_LOG485).size() == 1 + 2 * kPolls;
    }));
    const QStringList lines232 = PaneLines(dlg, IDC_LOG232), lines485 = PaneLines(dlg, IDC_LOG485);
    EXPECT_EQ(open232.front(), lines232.front());
    EXPECT_EQ(open485.front(), lines485.front());
    for (int i = 0; i < kPolls; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(lines232[1 + 2 * i].endsWith(" 收到数据：01 03 00 00 00 10 44 06 "));
        EXPECT_TRUE(lines232[2 + 2 * i].contains(" 发送：01 03 20 12 34 00 00 "));
        EXPECT_TRUE(lines485[1 + 2 * i].endsWith(" 收到数据：07 03 00 00 00 0e c4 68 "));
        EXPECT_TRUE(lines485[2 + 2 * i].contains(" 发送：07 03 1c 00 00 0a bc "));
    }
    EXPECT_EQ("12 34", dlg.GetFieldText(IDC_EDIT_CH1));
    EXPECT_EQ("00 00 0a bc", dlg.GetFieldText(IDC_EDIT_VALUE2));
}

// The operator pastes a new text over a channel's field while a poll comes
// in: the reply carries the old text or the new one, never a mix, and the
// field shows the new text as typed (the reply was first) or normalised (the
// edit was first), never the old text back.
TEST_F(GuiTest, AnEditAndAPollAtOnceNeverMix)
{
    WriteConnIni("PORT_232=3\nval232_1=1111\n", Ports());
    CPalisorDlg dlg(*automation);
    ShowOn(dlg, "desk");
    auto* field = static_cast<QLineEdit*>(dlg.GetDlgItem(IDC_EDIT_CH1));
    field->setFocus();
    auto channel1 = [](const Bytes& reply) { return reply.size() == 37 ? reply[3] << 8 | reply[4] : -1; };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const int oldValue = round % 2 ? 0x2222 : 0x1111, newValue = round % 2 ? 0x1111 : 0x2222;
        const std::string typed = round % 2 ? "1111" : "2222";
        QGuiApplication::clipboard()->setText(QString::fromStdString(typed));
        Bytes reply;
        std::thread backend([&] {
            com3.Write(kPoll232);
            reply = com3.Read(37);
        });
        field->selectAll();
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier); // one edit: the whole text replaced
        backend.join();
        const int value = channel1(reply);
        ASSERT_TRUE(value == oldValue || value == newValue) << std::hex << value;
        const std::string normalised = typed.substr(0, 2) + " " + typed.substr(2);
        EXPECT_EQ(value == newValue ? normalised : typed, g_panel.Channels()[0]);
        if (value == oldValue) { // the next poll takes the new text
            com3.Write(kPoll232);
            EXPECT_EQ(newValue, channel1(ReadReply(com3, 37)));
        }
        EXPECT_EQ(normalised, g_panel.Channels()[0]);
        // The field the operator is in keeps what they typed.
        EXPECT_EQ(typed, dlg.GetFieldText(IDC_EDIT_CH1));
        ASSERT_TRUE(WaitUntil([&] { return PaneLines(dlg, IDC_LOG232).back().contains(" 发送："); }));
    }
}

// A reply normalises the texts it answers with. The field the operator is
// in keeps their text, caret and selection, so what they type replaces what
// they selected; it shows the normalised text once they leave it.
TEST_F(GuiTest, TheFieldBeingEditedKeepsItsTextUntilLeft)
{
    struct Case {
        const char* name;
        const char* config;
        int field;
        PtyPair& line;
        Bytes poll;
        std::size_t replyBytes;
        std::function<std::string()> stored;
    };
    const Case cases[] = {
        {"232 channel", "val232_1=0x3\n", IDC_EDIT_CH1, com3, kPoll232, 37, [] { return g_panel.Channels()[0]; }},
        {"485 value", "val485_Addr1=1\nval485_Value1=0x3\n", kSlotFields[0].value, com12, kPoll485, 33,
         [] { return g_panel.Slots()[0].value; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Channel 2 is refreshed by every 232 reply: once it shows its
        // normalised text, every refresh before has run too.
        WriteConnIni(std::string("PORT_232=3\nPORT_485=12\nval232_2=1a2\n") + c.config, Ports());
        CPalisorDlg dlg(*automation);
        ShowOn(dlg, "desk");
        auto* field = static_cast<QLineEdit*>(dlg.GetDlgItem(c.field));
        field->setFocus();
        QTest::keyClick(field, Qt::Key_End);
        QTest::keyClick(field, Qt::Key_Left, Qt::ShiftModifier); // the 3 of 0x3
        auto answered = [&] {
            c.line.Write(c.poll);
            ASSERT_EQ(c.replyBytes, ReadReply(c.line, c.replyBytes).size());
            com3.Write(kPoll232);
            ReadReply(com3, 37);
        };
        answered();
        ASSERT_TRUE(WaitUntil([&] { return dlg.GetFieldText(IDC_EDIT_CH2) == "01 a2"; }));
        EXPECT_NE("0x3", c.stored()); // the reply normalised it
        EXPECT_EQ("0x3", field->text().toStdString());
        EXPECT_EQ("3", field->selectedText().toStdString());
        QTest::keyClicks(field, "81");
        EXPECT_EQ("0x81", field->text().toStdString());
        EXPECT_EQ("0x81", c.stored());

        answered(); // normalised again; the field still shows what was typed
        const std::string normalised = c.stored();
        EXPECT_NE("0x81", normalised);
        EXPECT_EQ("0x81", field->text().toStdString());
        QTest::keyClick(field, Qt::Key_Tab);
        ASSERT_FALSE(field->hasFocus());
        EXPECT_EQ(normalised, field->text().toStdString());
    }
}

TEST_F(GuiTest, EndingTheDialogDuringAFloodClosesThePorts)
{
    WriteConnIni("PORT_232=3\nPORT_485=12\nval485_Addr1=1\n", Ports());
    auto dlg = std::make_unique<CPalisorDlg>(*automation);
    std::atomic<bool> stop {false};
    std::thread polls([&] {
        // Once the ports are closed nothing takes the polls any more.
        while (!stop && com3.TryWrite(kPoll232, 100ms) && com12.TryWrite(kPoll485, 100ms)) {
        }
    });
    std::thread replies([&] {
        while (!stop) {
            com3.Read(4096, 1ms);
            com12.Read(4096, 1ms);
        }
    });
    // Let the flood reach both panes, then end the dialog in the middle of it.
    EXPECT_TRUE(WaitUntil([&] { return PaneLines(*dlg, IDC_LOG232).size() > 20 && PaneLines(*dlg, IDC_LOG485).size() > 20; }));
    dlg->reject();
    EXPECT_TRUE(ProbeSerialDevice(com3.slavePath()));
    EXPECT_TRUE(ProbeSerialDevice(com12.slavePath()));
    dlg.reset();
    QCoreApplication::processEvents(); // anything still queued must find no dead pane
    stop = true;
    polls.join();
    replies.join();
}

TEST_F(GuiTest, EnterAndEscapeEndTheDialog)
{
    struct KeyCase {
        int focus; // control with the keyboard focus
        Qt::Key key;
        int result;
    };
    const KeyCase cases[] = {
        {IDC_EDIT_CH5, Qt::Key_Return, QDialog::Accepted},
        {IDC_BTN_CLOSE, Qt::Key_Return, QDialog::Rejected}, // presses Close
        {IDC_EDIT_VALUE2, Qt::Key_Escape, QDialog::Rejected},
        {IDC_LOG232, Qt::Key_Return, QDialog::Accepted}, // no want-return
        {IDC_LOG485, Qt::Key_Escape, QDialog::Rejected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.focus);
        WriteConnIni("PORT_232=3\n", Ports());
        CPalisorDlg dlg(*automation);
        int result = -1;
        QObject::connect(&dlg, &QDialog::finished, [&](int r) { result = r; });
        dlg.show();
        dlg.GetDlgItem(c.focus)->setFocus();
        const QStringList panes = PaneLines(dlg, IDC_LOG232) + PaneLines(dlg, IDC_LOG485);
        QTest::keyClick(dlg.GetDlgItem(c.focus), c.key);
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(panes, PaneLines(dlg, IDC_LOG232) + PaneLines(dlg, IDC_LOG485));
        EXPECT_TRUE(ProbeSerialDevice(com3.slavePath())); // the port went with the dialog
    }
}

TEST_F(GuiTest, WindowSizeFollowsTheScreensDpi)
{
    // The template's 735 x 397 units at base units of 6 x 13 px per 96 dpi,
    // in the screen's own pixels.
    const std::pair<const char*, QSize> cases[] = {
        {"desk", {1103, 645}}, {"dpi144", {1654, 968}}, {"2x", {2206, 1290}}};
    WriteConnIni("", Ports());
    for (const auto& [screen, pixels] : cases) {
        SCOPED_TRACE(screen);
        CPalisorDlg dlg(*automation);
        ShowOn(dlg, screen);
        EXPECT_EQ(pixels, dlg.size() * dlg.devicePixelRatioF());
        ExpectLaidOut(dlg);
    }
    // Moved to a screen of another dpi, the window takes that screen's size.
    CPalisorDlg dlg(*automation);
    ShowOn(dlg, "desk");
    dlg.move(Screen("dpi144")->availableGeometry().topLeft());
    EXPECT_TRUE(WaitUntil([&] { return dlg.size() == QSize(1654, 968); }));
    ExpectLaidOut(dlg);
}

TEST_F(GuiTest, WindowMinimisesAndResizesWithEveryControlReachable)
{
    WriteConnIni("", Ports());
    CPalisorDlg dlg(*automation);
    ShowOn(dlg, "desk");
    EXPECT_EQ(Qt::Window, dlg.windowType());
    EXPECT_TRUE(dlg.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(dlg.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    const QSize home = dlg.size();
    EXPECT_LT(dlg.minimumSize().width(), home.width());
    EXPECT_LT(dlg.minimumSize().height(), home.height());
    EXPECT_GT(dlg.maximumSize().width(), home.width());
    EXPECT_GT(dlg.maximumSize().height(), home.height());

    QWidget* log232 = dlg.GetDlgItem(IDC_LOG232);
    QWidget* log485 = dlg.GetDlgItem(IDC_LOG485);
    QWidget* close = dlg.GetDlgItem(IDC_BTN_CLOSE);
    QWidget* page = ScrollArea(dlg)->widget();
    const QRect pane232 = log232->geometry(), pane485 = log485->geometry();
    const QPoint closeFromCorner = page->rect().bottomRight() - close->geometry().bottomRight();

    const QSize sizes[] = {{1500, 901}, {600, 400}, {200, 900}, home};
    for (const QSize& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        dlg.resize(size);
        QCoreApplication::processEvents();
        ExpectLaidOut(dlg);
        // The page never shrinks below the template; what the window does not
        // show, the scroll bars reach.
        const QSize view = ScrollArea(dlg)->viewport()->size();
        EXPECT_EQ(page->size(), view.expandedTo(home));
        EXPECT_EQ(page->width() - view.width(), ScrollArea(dlg)->horizontalScrollBar()->maximum());
        EXPECT_EQ(page->height() - view.height(), ScrollArea(dlg)->verticalScrollBar()->maximum());
        // The log panes take the extra room, the height in halves; the 485
        // panel moves down by the 232 pane's half. Close keeps to the corner.
        const QSize extra = page->size() - home;
        const int grow232 = log232->height() - pane232.height();
        EXPECT_LE(std::abs(2 * grow232 - extra.height()), 1);
        EXPECT_EQ(pane232.adjusted(0, 0, extra.width(), grow232), log232->geometry());
        EXPECT_EQ(pane485.adjusted(0, grow232, extra.width(), extra.height()), log485->geometry());
        EXPECT_EQ(closeFromCorner, page->rect().bottomRight() - close->geometry().bottomRight());
    }
}

TEST_F(GuiTest, TabWalksEveryControlInTemplateOrder)
{
    WriteConnIni("PORT_232=3\nPORT_485=12\n", Ports());
    CPalisorDlg dlg(*automation);
    ShowOn(dlg, "small"); // the window scrolls to whatever gets the focus
    std::vector<QWidget*> stops;
    for (std::size_t i = 0; i < kMainDialogTemplate.count; ++i)
        if (kMainDialogTemplate.controls[i].kind != ControlKind::StaticText)
            stops.push_back(dlg.GetDlgItem(kMainDialogTemplate.controls[i].id));
    ASSERT_EQ(stops.front(), QApplication::focusWidget()); // Close, the first stop
    const QString panes = dlg.GetDlgItem(IDC_LOG232)->property("plainText").toString()
                        + dlg.GetDlgItem(IDC_LOG485)->property("plainText").toString();
    QWidget* viewport = ScrollArea(dlg)->viewport();

    for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        SCOPED_TRACE(key == Qt::Key_Tab ? "Tab" : "Shift+Tab");
        for (std::size_t n = 1; n <= stops.size(); ++n) {
            QTest::keyClick(QApplication::focusWidget(), key);
            const std::size_t k = key == Qt::Key_Tab ? n % stops.size() : (stops.size() - n) % stops.size();
            QWidget* focus = QApplication::focusWidget();
            ASSERT_EQ(stops[k], focus) << "stop " << k;
            const QRect shown(focus->mapTo(viewport, QPoint(0, 0)), focus->size());
            EXPECT_TRUE(viewport->rect().contains(shown)) << "stop " << k;
        }
    }
    EXPECT_EQ(panes, dlg.GetDlgItem(IDC_LOG232)->property("plainText").toString()
                         + dlg.GetDlgItem(IDC_LOG485)->property("plainText").toString());
}

TEST_F(GuiTest, CtrlTabTypesATabIntoALogPane)
{
    WriteConnIni("", Ports());
    CPalisorDlg dlg(*automation);
    ShowOn(dlg, "desk");
    QWidget* pane = dlg.GetDlgItem(IDC_LOG485);
    pane->setFocus();
    QTest::keyClick(pane, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(pane, QApplication::focusWidget());
    EXPECT_EQ(QStringList({"\t"}), PaneLines(dlg, IDC_LOG485));
}

TEST_F(GuiTest, AddressFieldsTakeOnlyTypedDigitsButAnyPastedText)
{
    WriteConnIni("", Ports());
    CPalisorDlg dlg(*automation);
    ShowOn(dlg, "desk");
    auto* address = static_cast<QLineEdit*>(dlg.GetDlgItem(IDC_EDIT_ADDR3));
    address->setFocus();
    QTest::keyClicks(address, "1a 2-");
    EXPECT_EQ("12", dlg.GetFieldText(IDC_EDIT_ADDR3));
    QGuiApplication::clipboard()->setText("x5");
    QTest::keyClick(address, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ("12x5", dlg.GetFieldText(IDC_EDIT_ADDR3));
    QTest::keyClicks(dlg.GetDlgItem(IDC_EDIT_VALUE3), "1a 2-"); // value fields take anything
    EXPECT_EQ("1a 2-", dlg.GetFieldText(IDC_EDIT_VALUE3));
}

TEST_F(GuiTest, ListTooltipShowsTheDeviceFromTheStart)
{
    WriteConnIni("PORT_232=1\nPORT_485=12\n", Ports()); // the 232 port is the first entry
    CPalisorDlg dlg(*automation);
    EXPECT_EQ(QString::fromStdString(com1.slavePath()), List(dlg, IDC_COMBO_PORT232)->toolTip());
    EXPECT_EQ(QString::fromStdString(com12.slavePath()), List(dlg, IDC_COMBO_PORT485)->toolTip());
    List(dlg, IDC_COMBO_PORT232)->setCurrentIndex(1);
    EXPECT_EQ(QString::fromStdString(com3.slavePath()), List(dlg, IDC_COMBO_PORT232)->toolTip());
}

// The list's scan only asks: a line another program set up (here COM3, at
// 115200, line by line, with echo) keeps its settings, and is listed.
TEST_F(GuiTest, StartUpScanLeavesOtherProgramsLinesAlone)
{
    WriteConnIni("", Ports());
    const int other = ::open(com3.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    termios before {};
    ASSERT_EQ(0, ::tcgetattr(other, &before));
    before.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(0, ::cfsetspeed(&before, B115200));
    ASSERT_EQ(0, ::tcsetattr(other, TCSANOW, &before));
    {
        CPalisorDlg dlg(*automation);
        EXPECT_NE(-1, List(dlg, IDC_COMBO_PORT232)->findText("3"));
    }
    termios after {};
    ASSERT_EQ(0, ::tcgetattr(other, &after));
    ::close(other);
    EXPECT_EQ(B115200, ::cfgetospeed(&after));
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(before.c_cflag, after.c_cflag);
}

TEST_F(GuiTest, IconsComeFromTheLinkedResources)
{
    WriteConnIni("", Ports());
    CPalisorDlg dlg(*automation);
    EXPECT_FALSE(dlg.windowIcon().pixmap(32, 32).isNull());
    CAboutDlg about(&dlg);
    const auto labels = about.findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return !l->pixmap().isNull(); }));
}

template <class W>
W* Child(QWidget& parent, const char* name)
{
    auto* w = parent.findChild<W*>(QString::fromLatin1(name));
    if (!w)
        throw std::runtime_error(std::string("no child ") + name);
    return w;
}

struct ArmInput {
    const char* target;
    const char* kind;
    const char* argument;
    FaultLimit limit;
    const char* limitText;
};

// Fills the fault dialog's fields and presses its Arm button.
void ArmFromDialog(CFaultDlg& f, const ArmInput& in)
{
    Child<QLineEdit>(f, "target")->setText(QString::fromLatin1(in.target));
    Child<QComboBox>(f, "kind")->setCurrentText(QString::fromLatin1(in.kind));
    Child<QLineEdit>(f, "argument")->setText(QString::fromLatin1(in.argument));
    Child<QComboBox>(f, "limit")->setCurrentIndex(static_cast<int>(in.limit));
    Child<QLineEdit>(f, "limitText")->setText(QString::fromLatin1(in.limitText));
    Child<QPushButton>(f, "arm")->click();
}

// A fault armed in the dialog acts on the next poll of the line, is used up
// by its count, and leaves the list by the dialog's own refresh.
TEST_F(GuiTest, FaultDialogArmsAFaultThatActsOnAPoll)
{
    WriteConnIni("PORT_232=3\nval232_1=1f4\n", Ports());
    CPalisorDlg dlg(*automation);
    CFaultDlg* f = dlg.OnFaults();
    ASSERT_TRUE(f->isVisible());
    ArmFromDialog(*f, {"232", "exception", "4", FaultLimit::Count, "1"});
    EXPECT_EQ("", Child<QLabel>(*f, "error")->text().toStdString());
    const auto armed = automation->faults().Armed(FaultTable::Clock::now());
    ASSERT_EQ(1u, armed.size());
    EXPECT_EQ("232", FaultTargetText(armed[0].target));
    EXPECT_EQ("exception 4 count=1", FaultText(armed[0].fault));
    auto* list = Child<QListWidget>(*f, "armed");
    ASSERT_EQ(1, list->count());
    EXPECT_TRUE(list->item(0)->text().endsWith("232  exception 4 count=1"));

    com3.Write(kPoll232);
    const Bytes exception = ReadReply(com3, 5);
    ASSERT_EQ(5u, exception.size());
    EXPECT_EQ(0x83, exception[1]);
    EXPECT_EQ(0x04, exception[2]);
    EXPECT_TRUE(WaitUntil([&] { return list->count() == 0; })); // used up, seen without a click
    com3.Write(kPoll232);
    EXPECT_EQ(37u, ReadReply(com3, 37).size());
}

// What the dialog refuses it says with the control channel's sentences, and
// arms nothing; clearing takes the selected fault or all.
TEST_F(GuiTest, FaultDialogRefusesAndClears)
{
    WriteConnIni("", Ports());
    CPalisorDlg dlg(*automation);
    CFaultDlg* f = dlg.OnFaults();
    const ArmInput refused[] = {
        {"485:300", "silent", "", FaultLimit::UntilCleared, ""},
        {"", "silent", "", FaultLimit::UntilCleared, ""},
        {"232", "delay", "", FaultLimit::UntilCleared, ""},
        {"232", "delay", "800 jitter=x", FaultLimit::UntilCleared, ""},
        {"485:5", "silent", "", FaultLimit::Count, "0"},
        {"485:5", "silent", "", FaultLimit::Seconds, ""},
    };
    for (const ArmInput& in : refused) {
        SCOPED_TRACE(std::string(in.target) + " " + in.kind + " " + in.argument + " " + in.limitText);
        ArmFromDialog(*f, in);
        std::string expected;
        if (!ParseFaultTarget(in.target))
            expected = "the target is 232 or 485:ADDR (0-255)";
        else
            EXPECT_FALSE(ParseFault(FaultWords(in.kind, in.argument, in.limit, in.limitText), expected));
        EXPECT_NE("", expected);
        EXPECT_EQ(expected, Child<QLabel>(*f, "error")->text().toStdString());
        EXPECT_TRUE(automation->faults().Armed(FaultTable::Clock::now()).empty());
    }

    ArmFromDialog(*f, {"485:5", "silent", "", FaultLimit::Seconds, "60"});
    ArmFromDialog(*f, {"232", "garbage", "12", FaultLimit::UntilCleared, ""});
    EXPECT_EQ("", Child<QLabel>(*f, "error")->text().toStdString());
    auto* list = Child<QListWidget>(*f, "armed");
    ASSERT_EQ(2, list->count());
    list->setCurrentRow(0);
    Child<QPushButton>(*f, "clearOne")->click();
    auto armed = automation->faults().Armed(FaultTable::Clock::now());
    ASSERT_EQ(1u, armed.size());
    EXPECT_EQ("garbage 12", FaultText(armed[0].fault));
    ASSERT_EQ(1, list->count());
    Child<QPushButton>(*f, "clearAll")->click();
    EXPECT_TRUE(automation->faults().Armed(FaultTable::Clock::now()).empty());
    EXPECT_EQ(0, list->count());
}

// The text beside `label` under `heading` in the figures window; "" when
// the window has no such row.
std::string FigureText(QTableWidget* table, const char* heading, const char* label)
{
    bool under = false;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QString left = table->item(row, 0)->text();
        if (table->item(row, 1)->text().isEmpty())
            under = left == QString::fromUtf8(heading);
        else if (under && left == QString::fromUtf8(label))
            return table->item(row, 1)->text().toStdString();
    }
    return "";
}

// The figures window counts the backend's polls per line and per address by
// its own refresh, and 重置 starts them all again.
TEST_F(GuiTest, FiguresWindowCountsPollsAndResets)
{
    WriteConnIni("PORT_232=3\nPORT_485=12\nval485_Addr1=1\n", Ports());
    CPalisorDlg dlg(*automation);
    CFiguresDlg* f = dlg.OnFigures();
    ASSERT_TRUE(f->isVisible());
    EXPECT_EQ(f, dlg.OnFigures()); // brought to the front, not made again
    auto* table = Child<QTableWidget>(*f, "figures");
    EXPECT_EQ("0", FigureText(table, "232 线路", "轮询次数"));
    EXPECT_EQ("—", FigureText(table, "232 线路", "轮询间隔（毫秒）"));
    EXPECT_EQ("", FigureText(table, "485 地址 1", "轮询次数"));
    for (int i = 0; i < 3; ++i) {
        com3.Write(kPoll232);
        ASSERT_EQ(37u, ReadReply(com3, 37).size());
    }
    com12.Write(kPoll485);
    ASSERT_EQ(33u, ReadReply(com12, 33).size());
    EXPECT_TRUE(WaitUntil([&] { return FigureText(table, "232 线路", "轮询次数") == "3"; }))
        << FigureText(table, "232 线路", "轮询次数");
    EXPECT_TRUE(WaitUntil([&] { return FigureText(table, "485 地址 1", "轮询次数") == "1"; }));
    EXPECT_EQ("1", FigureText(table, "485 线路", "轮询次数"));
    EXPECT_EQ(0u, FigureText(table, "232 线路", "轮询间隔（毫秒）").find("平均 "));
    EXPECT_EQ("0", FigureText(table, "232 线路", "校验错"));
    const std::string since = table->item(0, 1)->text().toStdString();
    EXPECT_EQ("统计开始", table->item(0, 0)->text().toStdString());

    Child<QPushButton>(*f, "reset")->click();
    EXPECT_EQ(0u, automation->figures().Of(232, std::nullopt).polls);
    EXPECT_EQ("0", FigureText(table, "232 线路", "轮询次数"));
    EXPECT_EQ("0", FigureText(table, "485 线路", "轮询次数"));
    EXPECT_EQ("", FigureText(table, "485 地址 1", "轮询次数")); // polled no more since
    EXPECT_EQ(19u, since.size()) << since; // to the second
    com3.Write(kPoll232);
    ASSERT_EQ(37u, ReadReply(com3, 37).size());
    EXPECT_TRUE(WaitUntil([&] { return FigureText(table, "232 线路", "轮询次数") == "1"; }));
}

// A driven field shows the scenario's value and takes no typing; polls get
// that value; the stored text comes back, editable, once the scenario stops
// or the entry's `until` has passed, and was never saved over.
TEST_F(GuiTest, ScenarioDrivesFieldsUntilStopped)
{
    WriteConnIni("PORT_232=3\nval232_1=1f4\nval232_2=12\nval485_Addr1=5\nval485_Value1=abc\n", Ports());
    WriteFileText("drive.toml", "[[value]]\ntarget = \"232:1\"\nshape = \"const\"\nvalue = 300\n"
                                "[[value]]\ntarget = \"485:5\"\nshape = \"const\"\nvalue = 4660\n"
                                "[[value]]\ntarget = \"232:2\"\nshape = \"const\"\nvalue = 7\nuntil = 0.5\n");
    CPalisorDlg dlg(*automation);
    const QString caption = dlg.windowTitle();
    ASSERT_EQ("", dlg.LoadScenarioFile(QStringLiteral("drive.toml")));
    auto edit = [&](int id) { return static_cast<QLineEdit*>(dlg.GetDlgItem(id)); };
    struct Driven {
        int id;
        std::string text;
    };
    const Driven driven[] = {{kChannelFields[0], ValueText(300, 232)}, {kSlotFields[0].value, ValueText(4660, 485)}};
    for (const Driven& d : driven) {
        EXPECT_EQ(d.text, edit(d.id)->text().toStdString());
        EXPECT_TRUE(edit(d.id)->isReadOnly());
    }
    EXPECT_FALSE(edit(kSlotFields[0].address)->isReadOnly());
    EXPECT_FALSE(edit(kChannelFields[2])->isReadOnly());
    EXPECT_TRUE(dlg.windowTitle().contains(QStringLiteral("drive.toml")));
    QTest::keyClicks(edit(kChannelFields[0]), QStringLiteral("9"));
    EXPECT_EQ(ValueText(300, 232), edit(kChannelFields[0])->text().toStdString());
    EXPECT_EQ("1f4", g_panel.ChannelText(1));

    com3.Write(kPoll232);
    const Bytes reply = ReadReply(com3, 37);
    ASSERT_EQ(37u, reply.size());
    EXPECT_EQ(0x01, reply[3]);
    EXPECT_EQ(0x2c, reply[4]);
    // 232:2 is driven for half a second, then shows its own text again.
    EXPECT_TRUE(WaitUntil([&] { return !edit(kChannelFields[1])->isReadOnly(); }));
    EXPECT_EQ(g_panel.ChannelText(2), edit(kChannelFields[1])->text().toStdString());

    dlg.OnStopScenario();
    EXPECT_EQ("1f4", edit(kChannelFields[0])->text().toStdString());
    EXPECT_EQ("abc", edit(kSlotFields[0].value)->text().toStdString());
    for (const Driven& d : driven)
        EXPECT_FALSE(edit(d.id)->isReadOnly());
    EXPECT_EQ(caption, dlg.windowTitle());
    EXPECT_NE(std::string::npos, ConfigSection().find("val232_1=1f4\n"));
    QTest::keyClicks(edit(kChannelFields[0]), QStringLiteral("9"));
    EXPECT_EQ("1f49", g_panel.ChannelText(1));
}

// A file the scenario reader refuses is said with its line in a message box;
// nothing runs.
TEST_F(GuiTest, RefusedScenarioFileIsShown)
{
    WriteConnIni("", Ports());
    WriteFileText("bad.toml", "[[value]]\ntarget = \"232:1\"\nshape = \"square\"\n");
    CPalisorDlg dlg(*automation);
    const QString caption = dlg.windowTitle();
    for (const char* file : {"bad.toml", "missing.toml"}) {
        SCOPED_TRACE(file);
        const std::string error = dlg.LoadScenarioFile(QString::fromLatin1(file));
        EXPECT_NE(std::string::npos, error.find(file)) << error;
        QMessageBox* box = nullptr;
        ASSERT_TRUE(WaitUntil([&] { return (box = dlg.findChild<QMessageBox*>()) && box->isVisible(); }));
        EXPECT_TRUE(box->text().endsWith(QString::fromStdString(error)));
        box->close();
        ASSERT_TRUE(WaitUntil([&] { return dlg.findChild<QMessageBox*>() == nullptr; }));
        EXPECT_EQ("", automation->scenario().Name());
        EXPECT_EQ(caption, dlg.windowTitle());
        EXPECT_FALSE(static_cast<QLineEdit*>(dlg.GetDlgItem(kChannelFields[0]))->isReadOnly());
    }
    EXPECT_NE(std::string::npos, dlg.LoadScenarioFile(QStringLiteral("bad.toml")).find("bad.toml:1: unknown shape"));
}

TEST(LogView, KeepsNewestLinesAtTheEnd)
{
    LogView pane(false, nullptr);
    pane.AppendLine("first\r\n");
    EXPECT_TRUE(WaitUntil([&] { return pane.toPlainText() == "first\n"; })); // shown without a Flush
    QTextCursor caret = pane.textCursor();
    caret.setPosition(2);
    pane.setTextCursor(caret); // the operator clicked into the text
    for (int i = 0; i < LogView::kMaxLines + 50; ++i)
        pane.AppendLine("line " + std::to_string(i) + "\r\n");
    pane.Flush();
    const QStringList lines = pane.toPlainText().split('\n');
    EXPECT_EQ(LogView::kMaxLines, lines.size() - 1); // the text ends with a line break
    EXPECT_EQ(QString("line %1").arg(LogView::kMaxLines + 49), lines[lines.size() - 2]);
    EXPECT_EQ(QString("line 50"), lines.front());
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir config;
    const QString screens = config.filePath("screens.json");
    WriteFileText(screens.toStdString(), kScreens);
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screens.toLocal8Bit());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
