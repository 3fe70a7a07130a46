#include "settings/key_memory.h"

namespace {

std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// True when one of `entries` is the key of lower-case name `lower`.
bool HasKey(const ProfileEntries& entries, const std::string& lower)
{
    for (const auto& entry : entries)
        if (Lower(entry.first) == lower)
            return true;
    return false;
}

} // namespace

bool KeyMemory::Loaded(const std::string& key, const std::optional<std::string>& value, const FileText& read)
{
    Key& k = m_keys[Lower(key)];
    k.name = key;
    const bool news = k.unread || value != k.seen;
    if (news || !k.waiting) {
        k.given = value.value_or(std::string());
        k.waiting = false;
    }
    k.seen = value;
    k.unread = false;
    if (!m_fileText || !read.stamp || IsSettled(*read.stamp))
        m_fileText = WithoutInPlacePad(read.text);
    return news;
}

ProfileEntries KeyMemory::Changes(const ProfileEntries& entries) const
{
    ProfileEntries changes;
    for (const auto& [lower, key] : m_keys)
        if (key.waiting && !HasKey(entries, lower))
            changes.emplace_back(key.name, key.given);
    for (const auto& entry : entries) {
        const auto it = m_keys.find(Lower(entry.first));
        // A key the file lacks is added by the next save, whatever its text.
        if (it == m_keys.end() || it->second.waiting || !it->second.seen || it->second.given != entry.second)
            changes.push_back(entry);
    }
    return changes;
}

bool KeyMemory::HasWaiting() const
{
    for (const auto& entry : m_keys)
        if (entry.second.waiting)
            return true;
    return false;
}

KeyMemory::Applied KeyMemory::Apply(const ProfileEntries& changes, const ProfileEntries& newestEntries,
                                    const std::string& section, ProfileText& text, const FileText& now)
{
    const auto isNewest = [&](const std::string& name) { return HasKey(newestEntries, name); };
    m_pending = {};
    // Gone since we read it, maybe renamed away for a moment: not settled
    // while its folder changed lately.
    const bool gone = m_fileText && !m_fileText->empty() && now.status == FileText::Status::Absent;
    const bool changedByOthers = m_fileText && now.status == FileText::Status::Read
        && WithoutInPlacePad(now.text) != *m_fileText;
    if ((changedByOthers && (!now.stamp || !IsSettled(*now.stamp))) || (gone && now.folder && !IsSettled(*now.folder))) {
        for (const auto& [key, value] : changes) {
            const std::string name = Lower(key);
            const auto known = m_keys.find(name);
            Key k = known != m_keys.end() ? known->second : Key {};
            k.name = key;
            k.given = value;
            k.waiting = true;
            // What the file holds now is older than a set: reading it again
            // later is no edit of theirs. (A key not there yet may be half
            // written: what we saw stays.)
            if (const auto stored = text.Get(section, key); stored && isNewest(name)) {
                k.seen = stored;
                k.unread = false;
            }
            m_pending.keys[name] = std::move(k);
        }
        return Applied::PutOff;
    }
    bool changed = false;
    for (const auto& [key, value] : changes) {
        const std::string name = Lower(key);
        const std::optional<std::string> stored = text.Get(section, key);
        const std::string current = stored.value_or(std::string());
        const auto known = m_keys.find(name);
        // Edited after our read: theirs stays. A key that is not there is
        // added: that overwrites nothing.
        if (!isNewest(name) && stored && known != m_keys.end() && known->second.seen && current != *known->second.seen
            && current != value) {
            m_pending.keys[name] = {key, value, stored, false, true};
            continue;
        }
        m_pending.keys[name] = {key, value, value, false, false};
        if (current != value || !stored)
            changed = text.Set(section, key, value) || changed;
    }
    m_pending.fileText = WithoutInPlacePad(text.Serialize());
    return changed ? Applied::Changed : Applied::Unchanged;
}

void KeyMemory::Commit()
{
    for (auto& [name, key] : m_pending.keys)
        m_keys[name] = std::move(key);
    if (m_pending.fileText)
        m_fileText = std::move(m_pending.fileText);
    m_pending = {};
}
