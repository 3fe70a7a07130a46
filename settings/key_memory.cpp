#include "settings/key_memory.h"

namespace {

std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

} // namespace

void KeyMemory::Loaded(const std::string& key, const std::optional<std::string>& value, const FileText& read)
{
    if (value)
        m_keys[Lower(key)] = {*value, *value};
    else
        m_keys.erase(Lower(key));
    if (!m_fileText || !read.stamp || IsSettled(*read.stamp))
        m_fileText = WithoutInPlacePad(read.text);
}

ProfileEntries KeyMemory::Changes(const ProfileEntries& entries) const
{
    ProfileEntries changes;
    for (const auto& entry : entries) {
        const auto it = m_keys.find(Lower(entry.first));
        if (it == m_keys.end() || it->second.given != entry.second)
            changes.push_back(entry);
    }
    return changes;
}

bool KeyMemory::Apply(const ProfileEntries& changes, const std::string& section, ProfileText& text,
                      const FileText& now)
{
    m_pending = {};
    const bool changedByOthers = m_fileText && now.status == FileText::Status::Read
        && WithoutInPlacePad(now.text) != *m_fileText;
    if (changedByOthers && (!now.stamp || !IsSettled(*now.stamp)))
        return false; // given texts stay unsaved: a later save tries again
    bool changed = false;
    for (const auto& [key, value] : changes) {
        const std::string name = Lower(key);
        const std::optional<std::string> stored = text.Get(section, key);
        const std::string current = stored.value_or(std::string());
        const auto known = m_keys.find(name);
        // A key that is not there is added: that overwrites nothing.
        if (stored && known != m_keys.end() && current != known->second.seen && current != value) {
            m_pending.keys[name] = {value, current}; // edited after our read: theirs stays
            continue;
        }
        m_pending.keys[name] = {value, value};
        if (current != value || !stored)
            changed = text.Set(section, key, value) || changed;
    }
    m_pending.fileText = text.Serialize();
    return changed;
}

void KeyMemory::Commit()
{
    for (auto& [name, key] : m_pending.keys)
        m_keys[name] = std::move(key);
    if (m_pending.fileText)
        m_fileText = std::move(m_pending.fileText);
    m_pending = {};
}
