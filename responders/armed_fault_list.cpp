#include "responders/armed_fault_list.h"

#include <utility>

std::string ArmedFaultList::Arm(const FaultForm& form)
{
    std::string error = ArmFaultForm(m_faults, form);
    Refresh();
    return error;
}

void ArmedFaultList::ClearSelected()
{
    const int row = m_view.SelectedRow();
    if (row >= 0 && static_cast<std::size_t>(row) < m_ids.size())
        m_faults.Clear(m_ids[static_cast<std::size_t>(row)]);
    Refresh();
}

void ArmedFaultList::ClearAll()
{
    m_faults.ClearAll();
    Refresh();
}

void ArmedFaultList::Refresh()
{
    const std::vector<ArmedFault> armed = m_faults.Armed(FaultTable::Clock::now());
    std::vector<std::string> rows;
    for (const ArmedFault& f : armed)
        rows.push_back(ArmedFaultLine(f));
    if (rows == m_rows)
        return; // the selection stays as it is
    const int row = m_view.SelectedRow();
    const int selectedId = row >= 0 && static_cast<std::size_t>(row) < m_ids.size() ? m_ids[static_cast<std::size_t>(row)] : 0;
    int selected = -1;
    m_ids.clear();
    for (std::size_t i = 0; i < armed.size(); ++i) {
        m_ids.push_back(armed[i].id);
        if (armed[i].id == selectedId)
            selected = static_cast<int>(i);
    }
    m_view.ShowRows(rows, selected);
    m_rows = std::move(rows);
}

void ArmedFaultList::Forget()
{
    m_rows.clear();
    m_ids.clear();
}
