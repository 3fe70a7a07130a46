#pragma once
#include "responders/reply_routines.h"
#include "serial/channel_link.h"

#include <cstdint>
#include <string>

// What every front end does the same way to tie its panes, its fields and
// its message queue to the two channels. The front end only shows and
// forwards; the decisions are here and below.

// Gives both links their log panes and the window their replies are asked
// of. Runs on the UI thread before any port is opened.
void AttachChannels(const LogPane& pane232, const LogPane& pane485, const MainWindow& window);

// Closes both ports (their readers end first), then lets go of the panes
// and the window, so that no late chunk reaches a pane that is gone.
void DetachChannels();

// An Open click: opens the COM number the list shows (nothing for an empty
// list text) and stores the text under PORT_232 / PORT_485.
void OpenChannel232(const std::string& listText);
void OpenChannel485(const std::string& listText);

// The reply a posted WM_SEND_232 / WM_SEND_485 asks for.
void OnReplyMessage(const DialogFields& fields, unsigned message, std::intptr_t lParam);

// Puts every stored field's text from conn.ini into its field, as stored.
void LoadStoredFields(const DialogFields& fields);
