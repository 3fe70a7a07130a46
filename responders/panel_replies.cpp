#include "responders/panel_replies.h"

#include "serial/channel_link.h"

void PanelReplies::Request(unsigned message, std::intptr_t lParam)
{
    if (message == WM_SEND_232) {
        SendReply232(m_panel, m_link232, m_polls.Count(Channel::k232, 1), *m_stage);
    } else if (message == WM_SEND_485) {
        const int address = static_cast<int>(lParam);
        const PollNumber poll = m_polls.Count(Channel::k485, static_cast<std::uint8_t>(address));
        SendReply485(m_panel, m_link485, address, poll, *m_stage);
    }
}

int PanelReplies::Send232()
{
    return SendReply232(m_panel, m_link232, {}, *m_stage);
}
