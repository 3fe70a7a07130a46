#pragma once
#include "responders/panel.h"
#include "responders/panel_replies.h"
#include "responders/poll_counter.h"
#include "serial/channel_link.h"

#include <cstdint>
#include <string>
#include <vector>

// What every front end does the same way to tie its panes, its UI thread and
// its fields to the two channels and the panel. The front end only shows and
// forwards; the decisions are here and below.

// The operator's panel, and the replies both lines give from it.
extern Panel g_panel;
extern PanelReplies g_replies;

// Gives both links their log panes, the UI thread and what answers their
// requests. Runs on the UI thread before any port is opened.
void AttachChannels(LogSink& pane232, LogSink& pane485, UiRunner& ui, PollAnswerer& requests = g_replies);

// Closes both ports (their readers end first), then lets go of the panes,
// the UI thread and the replies, so that no late chunk reaches a pane that
// is gone; then makes the saves still put off (settings_saves.h).
void DetachChannels();

// An Open click: opens the COM number the list shows (nothing for an empty
// list text) and stores the text under PORT_232 / PORT_485.
void OpenChannel(Channel channel, const std::string& listText);

// The entries of one channel's port list, in order: the ports the scan
// found, and the stored port number even when the scan did not find it
// (missing or busy now, retried until it comes), so that the list shows
// the port that is answered on and an Open click keeps it.
std::vector<int> PortListEntries(const std::vector<int>& found, const std::string& stored);

// Start-up of the window, after its lists were filled from PortListEntries:
// an Open click on the stored port if the scan found it; a stored port
// number that the scan did not find (missing, busy) keeps its key, logs its
// failure line and is retried until it comes, so a transient condition
// never erases it.
void StartChannel(Channel channel, const std::string& stored, const std::vector<int>& found);

// The port number a stored text names, as the list would show it ("3", not
// "03" or " 3"); 0 for any other text.
int StoredPortNumber(const std::string& stored);

// Opens the stored port (PORT_232 / PORT_485 text) without storing
// anything; a port number that does not open now is retried. True when open.
bool OpenStoredPort(Channel channel, const std::string& stored);

// A start-up whose port lists are filled later (by a scan off the UI
// thread): the stored values into the panel, the poll counts at 0, then both
// stored ports opened, or retried until they come.
void OpenStoredChannels();

// The window's start-up, after AttachChannels: the stored values into the
// panel (so the first poll is answered from them), the poll counts at 0, the
// port scan, then both channels started from their stored ports. The front
// end fills its port lists from the result.
struct ListedPort {
    std::string text;   // the COM number as the list shows it
    std::string device; // the device it stands for
};
struct StartedChannels {
    // Each list's entries in number order: the ports the scan found, and the
    // list's stored port even when the scan did not find it.
    std::vector<ListedPort> list232, list485;
    int selected232 = -1; // the entry of the stored port, or -1
    int selected485 = -1;
};
StartedChannels StartChannels();
