#pragma once
#include "responders/reply_routines.h"
#include "serial/channel_link.h"

#include <cstdint>
#include <string>
#include <vector>

// What every front end does the same way to tie its panes, its fields and
// its message queue to the two channels. The front end only shows and
// forwards; the decisions are here and below.

enum class Channel { k232, k485 };

// Gives both links their log panes and the window their replies are asked
// of. Runs on the UI thread before any port is opened.
void AttachChannels(const LogPane& pane232, const LogPane& pane485, const MainWindow& window);

// Closes both ports (their readers end first), then lets go of the panes
// and the window, so that no late chunk reaches a pane that is gone.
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

// The reply a posted WM_SEND_232 / WM_SEND_485 asks for.
void OnReplyMessage(const DialogFields& fields, unsigned message, std::intptr_t lParam);

// Puts every stored field's text from conn.ini into its field, as stored.
void LoadStoredFields(const DialogFields& fields);
