/*
 * Carries out one control command and answers with one JSON line. Execute parses the line first
 * and returns a refusal before it touches anything if that fails; otherwise the verb selects the
 * call on the panel, the links, the faults, the recorder or the scenario slot. Replies to changes
 * of texts, turnarounds and faults carry from_poll, worked out after the change was made. Get and
 * Stats build their nested JSON from the inside out, passing finished objects on as raw text. This
 * code takes no lock of its own, though several client threads may be in it at once.
 */
#include "control/control_core.h"

#include "control/control_command.h"
#include "control/json_line.h"
#include "serial/channel_link.h"
#include "serial/line_settings.h"
#include "settings/settings.h"

#include <vector>

namespace {

using Verb = ControlCommand::Verb;

// Execute's refusals all take this shape, so a script can test ok first and look for error only
// when it is false.
std::string Refused(const std::string& error)
{
    return JsonLine().Bool("ok", false).Text("error", error).Done();
}

// Drops the address: polls are counted and waited for by line here. A channel other than 232 is
// taken as 485.
Channel ChannelOf(const FaultTarget& target)
{
    return target.channel == 232 ? Channel::k232 : Channel::k485;
}

} // namespace

std::string ControlCore::Execute(const std::string& line)
{
    std::string error;
    const auto command = ParseControlCommand(line, error);
    if (!command)
        return Refused(error);
    const ControlCommand& c = *command;
    // The first poll a change applies to: the next one counted.
    const auto fromPoll = [&](Channel channel) { return static_cast<long long>(m_polls.Polls(channel) + 1); };
    switch (c.verb) {
    case Verb::Get:
        return Get();
    case Verb::Stats:
        return Stats();
    case Verb::StatsReset:
        // Resets the backend figures alone. The poll and fault counts that Stats also reports come
        // from the recorder's Snapshot and are not touched here.
        m_recorder.Figures().Reset();
        return JsonLine().Bool("ok", true).Done();
    case Verb::SetChannel:
        // Store first, then read the counter: a poll counted in between moves from_poll on, so the
        // reply does not name a poll that was counted before the change. With 41 polls counted by
        // then, it says 42.
        m_panel.StoreChannelText(c.number, c.text);
        return JsonLine().Bool("ok", true).Number("from_poll", fromPoll(Channel::k232)).Done();
    case Verb::SetAddress:
    case Verb::SetValue:
        if (c.verb == Verb::SetAddress)
            m_panel.StoreSlotAddress(c.number, c.text);
        else
            m_panel.StoreSlotValue(c.number, c.text);
        return JsonLine().Bool("ok", true).Number("from_poll", fromPoll(Channel::k485)).Done();
    case Verb::SetTurnaround: {
        CChannelLink& link = m_replies.Link(c.target.channel == 232 ? PollAnswerer::Line::k232 : PollAnswerer::Line::k485);
        // The link keys turnarounds by sender: -1 stands for the 232 device, and on the 485 line
        // the sender is the address from 0 to 255.
        const int sender = c.target.channel == 232 ? -1 : c.target.address;
        link.SetTurnaround(sender, c.turnaround);
        // The range is read back from the link instead of echoed, so that after "line" the reply
        // shows the range now in force, where the command itself holds none.
        return JsonLine()
            .Bool("ok", true)
            .Text("target", FaultTargetText(c.target))
            .Text("turnaround", MsRangeText(link.Turnaround(sender)))
            .Number("from_poll", fromPoll(ChannelOf(c.target)))
            .Done();
    }
    case Verb::ArmFault: {
        // A serial line has no connection to drop: refused, not armed to do nothing.
        if (c.fault.kind == FaultKind::Disconnect
            && m_replies.Link(c.target.channel == 232 ? PollAnswerer::Line::k232 : PollAnswerer::Line::k485).Endpoint().empty())
            return Refused("disconnect acts on TCP endpoints only, and the " + std::to_string(c.target.channel)
                           + " line is no TCP endpoint now: a serial line has no connection to drop");
        const int id = m_faults.Arm(c.target, c.fault, FaultTable::Clock::now());
        // Target and fault are written out from the parsed command, which lets a script see how
        // its words were understood. The id is what a later clear takes.
        return JsonLine()
            .Bool("ok", true)
            .Number("id", id)
            .Text("target", FaultTargetText(c.target))
            .Text("fault", FaultText(c.fault))
            .Number("from_poll", fromPoll(ChannelOf(c.target)))
            .Done();
    }
    case Verb::ClearAll:
        m_faults.ClearAll();
        return JsonLine().Bool("ok", true).Done();
    case Verb::ClearId:
        if (!m_faults.Clear(c.number))
            return Refused("no fault " + std::to_string(c.number) + " is armed");
        return JsonLine().Bool("ok", true).Number("cleared", 1).Done();
    case Verb::ClearTarget:
        // Unlike clearing by id, this is not refused when nothing matched; the number in the reply
        // tells.
        return JsonLine().Bool("ok", true).Number("cleared", m_faults.ClearTarget(c.target)).Done();
    case Verb::Wait: {
        const Channel channel = ChannelOf(c.target);
        // The goal is an absolute count, so polls from before the command do not help: at 120
        // polls, "wait 232 5" waits for 125. The count is the recorder's, the same one
        // WaitForPolls goes by, and not the m_polls behind from_poll.
        const unsigned long until = m_recorder.Polls(channel) + static_cast<unsigned long>(c.number);
        if (!m_recorder.WaitForPolls(channel, until, c.timeout))
            return Refused("no " + std::to_string(c.number) + " more polls on " + std::to_string(c.target.channel) + " within "
                           + std::to_string(c.timeout.count() / 1000) + " s");
        // Read afresh, so it can already be above the goal if more polls came in meanwhile.
        return JsonLine().Bool("ok", true).Number("polls", static_cast<long long>(m_recorder.Polls(channel))).Done();
    }
    case Verb::ScenarioLoad: {
        const std::string problem = m_scenario.Load(c.text);
        // An empty string from Load means success; anything else is the sentence for the refusal.
        if (!problem.empty())
            return Refused(problem);
        return JsonLine().Bool("ok", true).Text("name", m_scenario.Name()).Done();
    }
    case Verb::ScenarioStop:
        if (!m_scenario.Stop())
            return Refused("no scenario runs");
        return JsonLine().Bool("ok", true).Done();
    case Verb::ScenarioStatus:
        // The scenario slot supplies the entire reply line, so nothing is wrapped around it.
        return m_scenario.StatusJson(ScenarioSlot::Clock::now());
    }
    // Each Verb returns from its own case, so this answers only a value outside the enumeration.
    return Refused("unhandled command");
}

std::string ControlCore::FaultsJson()
{
    std::vector<std::string> items;
    for (const ArmedFault& f : m_faults.Armed(FaultTable::Clock::now()))
        items.push_back(JsonLine()
                            .Number("id", f.id)
                            .Text("target", FaultTargetText(f.target))
                            .Text("fault", FaultText(f.fault))
                            .Number("used", f.used)
                            .Done());
    return JsonArray(items.data(), items.size());
}

// Collects the state piece by piece, with no lock over the whole, so a change made by another
// client meanwhile may show in one part of the reply and not in another.
std::string ControlCore::Get()
{
    const ChannelTexts232 channels = m_panel.Channels();
    const SlotTable485 slots = m_panel.Slots();
    std::vector<std::string> texts, slotItems;
    for (const std::string& t : channels)
        texts.push_back(JsonQuoted(t));
    for (const SlotTexts485& s : slots)
        slotItems.push_back(JsonLine().Text("addr", s.address).Text("value", s.value).Done());
    // These are the ports and line values as the settings hold them; "lines" further down tells
    // what the open links run with, and the two can differ.
    const std::string ports =
        JsonLine().Text("232", ReadSetting("PORT_232")).Text("485", ReadSetting("PORT_485")).Done();
    const std::string polls = JsonLine()
                                  .Number("232", static_cast<long long>(m_polls.Polls(Channel::k232)))
                                  .Number("485", static_cast<long long>(m_polls.Polls(Channel::k485)))
                                  .Done();
    // The reason is not passed on: settings that cannot be read give "line":null, and the reply as
    // a whole still says ok.
    std::string lineError;
    const auto line = ReadLineSettings(lineError);
    const std::string lineJson = line ? JsonLine()
                                            .Number("baud", line->baud)
                                            .Text("parity", std::string(1, line->parity))
                                            .Number("stop_bits", line->stopBits)
                                            .Bool("pace", line->pace)
                                            .Text("turnaround", MsRangeText(line->turnaround))
                                            .Text("second_client", SecondClientName(line->secondClient))
                                            .Done()
                                      : "null";
    // What each open line runs with, and the turnarounds set for single devices.
    const std::string lines = JsonLine()
                                  .Raw("232", LineJson(m_replies.Link(PollAnswerer::Line::k232)))
                                  .Raw("485", LineJson(m_replies.Link(PollAnswerer::Line::k485)))
                                  .Done();
    return JsonLine()
        .Bool("ok", true)
        .Raw("232", JsonArray(texts.data(), texts.size()))
        .Raw("485", JsonArray(slotItems.data(), slotItems.size()))
        .Raw("ports", ports)
        .Raw("line", lineJson)
        .Raw("lines", lines)
        .Raw("faults", FaultsJson())
        .Raw("polls", polls)
        .Done();
}

std::string ControlCore::LineJson(CChannelLink& link)
{
    const auto line = link.OpenLine();
    if (!line)
        return "null";
    const std::string endpoint = link.Endpoint();
    // An empty endpoint marks a line that is not TCP, the same test that refuses a disconnect
    // fault in Execute.
    const std::string tcp = endpoint.empty() ? "null"
                                             : JsonLine()
                                                   .Text("endpoint", endpoint)
                                                   .Number("clients", link.Clients())
                                                   .Text("second_client", SecondClientName(line->secondClient))
                                                   .Done();
    std::vector<std::string> devices;
    // The entry below 0 is the line's own turnaround, which goes out as "turnaround" below; only
    // ranges set for single addresses belong in "devices".
    for (const auto& [sender, range] : link.Turnarounds())
        if (sender >= 0)
            devices.push_back(JsonLine().Number("addr", sender).Text("turnaround", MsRangeText(range)).Done());
    return JsonLine()
        .Number("baud", line->baud)
        .Text("parity", std::string(1, line->parity))
        .Number("stop_bits", line->stopBits)
        .Bool("paced", link.Paced())
        .Text("turnaround", MsRangeText(link.Turnaround(-1))) // the 232 device's, or every 485 device's
        .Raw("devices", JsonArray(devices.data(), devices.size()))
        .Raw("tcp", tcp)
        .Done();
}

std::string ControlCore::Stats()
{
    // One snapshot serves all the counts, while the dropped events and the backend figures are
    // read later and may be slightly newer.
    const PollRecorder::Counts counts = m_recorder.Snapshot();
    std::string addresses = "{";
    for (std::size_t a = 0; a < counts.addresses.size(); ++a) {
        const auto& c = counts.addresses[a];
        // Addresses that were not polled are left out, so the object stays short.
        if (c.polls == 0)
            continue;
        // A length above 1 means something already follows the opening brace, so a comma is due.
        // Addresses 5 and 17 give {"5":{...},"17":{...}}.
        addresses += (addresses.size() > 1 ? "," : "") + JsonQuoted(std::to_string(a)) + ":"
                   + JsonLine()
                         .Number("polls", static_cast<long long>(c.polls))
                         .Number("answered", static_cast<long long>(c.answered))
                         .Number("unanswered", static_cast<long long>(c.unanswered))
                         .Number("faulted", static_cast<long long>(c.faulted))
                         .Done();
    }
    addresses += "}";
    return JsonLine()
        .Bool("ok", true)
        .Raw("232", JsonLine()
                        .Number("polls", static_cast<long long>(counts.polls232))
                        .Number("faulted", static_cast<long long>(counts.faulted232))
                        .Done())
        .Raw("485", JsonLine().Number("polls", static_cast<long long>(counts.polls485)).Raw("addresses", addresses).Done())
        .Number("sent_by_hand", static_cast<long long>(counts.sentByHand))
        .Number("events_dropped", static_cast<long long>(m_recorder.EventsDropped()))
        .Raw("backend", m_recorder.Figures().Json())
        .Done();
}
