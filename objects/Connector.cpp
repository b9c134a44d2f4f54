/*
 * Keeps a connector's table of registered application records and group entries, and answers
 * questions about them. buildTable fills the table on first use through fillTable, into a locked
 * list of records and a vector of texts of the form group/set/member. resetTable drops both, so
 * the next query builds them again. Lookups copy a record out under the connector's lock rather
 * than hand out a pointer into the list. On this rest launching, diagnostics, merging and
 * comparing connectors, resolving a target specifier within the sets a group names, and one
 * process-wide connector made through an installed factory.
 */
#include "objects/Connector.h"
#include "objects/Message.h"

#include <climits>
#include <cstring>
#include <vector>

#include "objects/ConfigurationXml.h"
#include "objects/PlatformServices.h"
#include "objects/Specifier.h"
#include "objects/TellwireContext.h"
#include "objects/TellwireThread.h"
#include "objects/TellwireUtils.h"
#include "objects/platform/ShellTool.h"

namespace LxObjects {

using Specifier = Tellwire::Specifier;

namespace {

// The constructor copies entry k of these into keys_[k]; sameKeys compares two connectors' keys
// through key().
const char* const kKeyTexts[TellwireConnector::kKeyCount] = {
    "/morvane/tellwire/", "/morvane/tellwire/groups/", "Group", "Specifier", "Path", "WindowClassName",
    "DisplayName", "BundleIdentifier", "TellwireVersion", "AllowMultipleInstances", "IsShellTool",
    "MessageAuthentication", "MessageDigest", "SupportsTVTK", "ExecutableBasename", "ExecutableExtensionWin",
    "OMVDictionary", "DeveloperInstallPath", "RedirectTo", "ExecutablePath",
};

bool equal(const LoString& a, const LoString& b)
{
    return a.length() == b.length() && a.compare(b.text()) == 0;
}

bool endsWith(const LoString& text, const char* tail)
{
    // A tail longer than the text answers false before memcmp could read before its start, and an
    // empty tail matches any text; for "app-2.*" and ".*" the last two bytes are compared.
    int n = int(std::strlen(tail));
    return text.length() >= n && std::memcmp(text.text() + text.length() - n, tail, size_t(n)) == 0;
}

// A member version ending in ".*" (and long enough to carry one).
bool isWildcard(const LoString& text)
{
    // So "2.*" and "10.*" count, while ".*" on its own does not.
    return text.length() >= 3 && endsWith(text, ".*");
}

int lastIndexOf(const LoString& text, char c)
{
    // strrchr stops at the first zero byte, so only the text before one is searched; the answer is
    // the offset from the start, or -1 when c is absent.
    const char* p = std::strrchr(text.text(), c);
    return p ? int(p - text.text()) : -1;
}

// The file name of a path without its last extension; empty when the path
// has no folder part.
LoString fileStem(const LoString& path)
{
    // For "/opt/tool/Main.exe" this gives "Main", for "/a/b.tar.gz" it gives "b.tar", and for
    // "/a/.profile" an empty name, as the dot at offset 0 truncates everything.
    int slash = lastIndexOf(path, '/');
    if (slash < 0)
        return LoString();
    LoString name(path.text() + slash + 1);
    int dot = lastIndexOf(name, '.');
    if (dot >= 0)
        name.truncate(dot);
    return name;
}

// The wrapper beside a shell tool: its extension (or nothing) becomes ".sh".
LoString wrapperPathFor(const LoString& path)
{
    LoString out(path);
    // Only a dot fourth from the end counts as the extension: "/bin/tool.exe" becomes
    // "/bin/tool.sh", but "/bin/tool.py" becomes "/bin/tool.py.sh".
    if (path.length() > 4 && path.text()[path.length() - 4] == '.')
        out.truncate(path.length() - 4);
    out += ".sh";
    return out;
}

LoString specifierPart(const LoString& text, void (Specifier::*get)(LoString&) const)
{
    // The text is parsed with the flag false, as find and recordLaunch do, and the part the given
    // getter writes is answered, such as the version through &Specifier::getVersion.
    Specifier parsed(text, false);
    LoString out;
    (parsed.*get)(out);
    return out;
}

double number(const LoString& text)
{
    return readNumber(text);
}

}  // namespace

// Splits at the first and the last '/': "office/3/edit-2.0" gives group "office", set "3" and
// member "edit-2.0", "g//m" gives an empty set, and "g/a/b/m" gives set "a/b". With fewer than two
// slashes, out is left untouched and false is answered.
bool splitGroupEntry(const LoString& entry, GroupEntry& out)
{
    const char* text = entry.text();
    const char* first = std::strchr(text, '/');
    const char* last = std::strrchr(text, '/');
    if (!first || first == last)
        return false;
    out.group.assign(text, int(first - text));
    out.set.assign(first + 1, int(last - first - 1));
    out.member.assign(last + 1);
    return true;
}

// ---- records -----------------------------------------------------------------

TWConnectorAppInfo::TWConnectorAppInfo()
    : tellwireVersion(readNumber("2.0")),
      allowMultipleInstances(false),
      isShellTool(false),
      supportsTVTK(false),
      messageAuthentication(true),
      messageDigest(true),
      executableExtension("exe"),
      processId(0)
{
}

TWConnectorAppInfo::TWConnectorAppInfo(const TWConnectorAppInfo& other) = default;
TWConnectorAppInfo& TWConnectorAppInfo::operator=(const TWConnectorAppInfo& other) = default;
TWConnectorAppInfo::~TWConnectorAppInfo() = default;

bool TWConnectorAppInfo::operator==(const TWConnectorAppInfo& o) const
{
    // Two versions that are no number (text "nan") count as equal, so such a
    // record still finds itself.
    bool sameVersion = tellwireVersion == o.tellwireVersion ||
                       (tellwireVersion != tellwireVersion && o.tellwireVersion != o.tellwireVersion);
    // processId takes no part, so a record whose process id was set after a launch still equals
    // its registered copy, and addIfNew treats the two as one.
    return equal(specifier, o.specifier) && equal(path, o.path) && equal(windowClassName, o.windowClassName) &&
           equal(bundleIdentifier, o.bundleIdentifier) && equal(displayName, o.displayName) && sameVersion &&
           allowMultipleInstances == o.allowMultipleInstances && isShellTool == o.isShellTool &&
           supportsTVTK == o.supportsTVTK && messageAuthentication == o.messageAuthentication &&
           messageDigest == o.messageDigest && equal(executableBasename, o.executableBasename) &&
           equal(executableExtension, o.executableExtension) && equal(omvDictionary, o.omvDictionary) &&
           equal(developerInstallPath, o.developerInstallPath) && equal(redirectTo, o.redirectTo);
}

// ---- the record list -------------------------------------------------------------

TWConnectorAppInfoList::TWConnectorAppInfoList() = default;

TWConnectorAppInfoList::~TWConnectorAppInfoList()
{
    clear();
}

TWConnectorAppInfo* TWConnectorAppInfoList::find(const LoString& specifier, int* index)
{
    if (index)
        *index = -1;
    // Callers such as findCopy and resolveRedirects already hold this lock when find takes it
    // again.
    ObjectLock guard(*this);
    auto search = [&](const LoString& text) -> TWConnectorAppInfo* {
        for (int i = 0; i < records_.count(); ++i) {
            TWConnectorAppInfo* record = records_.get(i);
            if (equal(record->specifier, text)) {
                if (index)
                    *index = i;
                return record;
            }
        }
        return nullptr;
    };
    // The exact text is searched first. Only on a miss is the specifier tried again with its
    // instance removed, and not at all when that removal leaves it empty or unchanged. The answer
    // points into the list and stays valid only while the record is in it.
    if (TWConnectorAppInfo* record = search(specifier))
        return record;
    Specifier plain(specifier, false);
    plain.setInstance(LoString());
    if (plain.isEmpty() || equal(plain, specifier))
        return nullptr;
    return search(plain);
}

bool TWConnectorAppInfoList::findCopy(const LoString& specifier, TWConnectorAppInfo& out, int* index)
{
    // The copy is made under the same lock that found the record, so the caller ends up with a
    // value and no pointer into the list.
    ObjectLock guard(*this);
    TWConnectorAppInfo* record = find(specifier, index);
    if (record)
        out = *record;
    return record != nullptr;
}

void TWConnectorAppInfoList::copyAt(int index, TWConnectorAppInfo& out)
{
    ObjectLock guard(*this);
    // When get finds no record at index, out keeps what it held; callers pass a default record,
    // which then comes back unchanged.
    if (TWConnectorAppInfo* record = records_.get(index))
        out = *record;
}

bool TWConnectorAppInfoList::addIfNew(TWConnectorAppInfo* record)
{
    // Ownership of record passes here in every case but null: a duplicate under operator== is
    // deleted and false answered, and an append that throws deletes it before the exception goes
    // on.
    if (!record)
        return false;
    ObjectLock guard(*this);
    if (containsEqual(*record)) {
        delete record;
        return false;
    }
    try {
        records_.append(record);
    } catch (...) {
        delete record;
        throw;
    }
    return true;
}

bool TWConnectorAppInfoList::containsEqual(const TWConnectorAppInfo& record)
{
    ObjectLock guard(*this);
    for (int i = 0; i < records_.count(); ++i)
        if (*records_.get(i) == record)
            return true;
    return false;
}

void TWConnectorAppInfoList::clear()
{
    ObjectLock guard(*this);
    while (records_.count() > 0)
        delete records_.removeAt(records_.count() - 1);
}

int TWConnectorAppInfoList::count()
{
    ObjectLock guard(*this);
    return records_.count();
}

bool TWConnectorAppInfoList::resolveRedirects()
{
    // Answers true when any record names a redirect, whether or not its chain resolves; a redirect
    // whose target find does not know changes no path.
    ObjectLock guard(*this);
    bool any = false;
    for (int i = 0; i < records_.count(); ++i) {
        TWConnectorAppInfo* start = records_.get(i);
        if (start->redirectTo.isEmpty())
            continue;
        any = true;
        // Follow the chain to its end, then hand the path back along it. A
        // chain that meets one of its own records stops there.
        std::vector<TWConnectorAppInfo*> chain;
        std::vector<TWConnectorAppInfo*> targets;
        TWConnectorAppInfo* record = start;
        for (;;) {
            bool seen = false;
            for (TWConnectorAppInfo* r : chain)
                seen = seen || r == record;
            // The walk ends at a record without a redirect, at one already in the chain, or where
            // find knows no target; find may match the target with its instance removed.
            if (seen || record->redirectTo.isEmpty())
                break;
            int at;
            TWConnectorAppInfo* target = find(record->redirectTo, &at);
            if (!target)
                break;
            chain.push_back(record);
            targets.push_back(target);
            record = target;
        }
        LoString resolved;
        // Walked back from the last hop: for A to B to C, with C's path "/c", chain is A,B and
        // targets is B,C. B takes "/c" first, then A takes the same, so each record gets the path
        // at the end of its chain.
        for (size_t k = chain.size(); k-- > 0;) {
            chain[k]->path = resolved.isEmpty() ? targets[k]->path : resolved;
            resolved = chain[k]->path;
        }
    }
    return any;
}

// ---- the connector -----------------------------------------------------------------

TellwireConnector::TellwireConnector(const LoString& name)
    : groups_(nullptr), apps_(nullptr), tableBuilt_(false), name_(name)
{
    for (int k = 0; k < kKeyCount; ++k)
        keys_[k].assign(kKeyTexts[k]);
}

TellwireConnector::~TellwireConnector()
{
    ObjectLock guard(*this);
    deleteGroups();
    delete apps_;
    apps_ = nullptr;
}

void TellwireConnector::deleteGroups()
{
    // Deletes each entry, then the vector, and nulls groups_ so a later getGroupEntries builds
    // again; each caller in this file holds the connector's lock.
    if (!groups_)
        return;
    while (groups_->count() > 0)
        delete groups_->removeAt(groups_->count() - 1);
    delete groups_;
    groups_ = nullptr;
}

void TellwireConnector::buildTable()
{
    ObjectLock guard(*this);
    // Both lists are made afresh before filling, so a fillTable that fails or throws leaves two
    // empty lists with tableBuilt_ false. Because apps_ is then no longer null, getAppList answers
    // null without building again until resetTable drops the lists.
    deleteGroups();
    delete apps_;
    apps_ = new TWConnectorAppInfoList;
    groups_ = new LoVector<LoString>;
    tableBuilt_ = false;
    if (!apps_ || !groups_)
        return;
    try {
        // Any exception from fillTable ends here and counts as a failed build.
        tableBuilt_ = fillTable(*apps_, *groups_);
    } catch (...) {
        tableBuilt_ = false;
    }
}

TWConnectorAppInfoList* TellwireConnector::getAppList()
{
    ObjectLock guard(*this);
    // Builds only while apps_ is null; a list whose build failed is kept but withheld.
    if (!apps_)
        buildTable();
    return tableBuilt_ ? apps_ : nullptr;
}

LoVector<LoString>* TellwireConnector::getGroupEntries()
{
    ObjectLock guard(*this);
    // Unlike getAppList, this answers the group list even after a failed build, holding whatever
    // fillTable left in it.
    if (!groups_)
        buildTable();
    return groups_;
}

bool TellwireConnector::lookup(const LoString& specifier, TWConnectorAppInfo& out)
{
    // An empty specifier is refused before the table is touched, so it never starts a build.
    if (specifier.isEmpty())
        return false;
    ObjectLock guard(*this);
    TWConnectorAppInfoList* list = getAppList();
    int index;
    return list && list->findCopy(specifier, out, &index);
}

bool TellwireConnector::isTableAvailable()
{
    // Builds the table when none is held yet; false after a failed build.
    return getAppList() != nullptr;
}

int TellwireConnector::getApplicationCount()
{
    ObjectLock guard(*this);
    TWConnectorAppInfoList* list = getAppList();
    return list ? list->count() : 0;
}

void TellwireConnector::getApplicationSpecifier(LoString& out, u32 index)
{
    out.assign("");
    // An index of all ones answers the connector's own name without the table. An index past
    // INT_MAX answers empty. One past the count answers the default record's specifier when copyAt
    // finds nothing there.
    if (index == 0xFFFFFFFFu) {
        out = name_;
        return;
    }
    ObjectLock guard(*this);
    TWConnectorAppInfoList* list = getAppList();
    if (!list || index > u32(INT_MAX))
        return;
    TWConnectorAppInfo record;
    list->copyAt(int(index), record);
    out = record.specifier;
}

void TellwireConnector::getDisplayName(LoString& out, const LoString& name, const LoString& version,
                                       const LoString& locale)
{
    out.assign("");
    ObjectLock guard(*this);
    // The text is name, version and lowercased locale joined by '-', so "app", "2.0" and "en_US"
    // give "app-2.0-en_us"; it is then parsed with the flag true before the look-up.
    LoString text(name);
    if (!version.isEmpty()) {
        text += '-';
        text += version;
    }
    if (!locale.isEmpty()) {
        text += '-';
        text += locale.lowerCased();
    }
    Specifier normal(text, true);
    TWConnectorAppInfo record;
    if (!lookup(normal, record))
        return;
    // Without a display name, the record's path supplies one: "/opt/app/Main.exe" gives "Main".
    out = record.displayName.isEmpty() ? fileStem(record.path) : record.displayName;
}

void TellwireConnector::getApplicationPath(LoString& out, const LoString& specifier)
{
    out.assign("");
    LoString plain(specifier);
    // Everything from the first '#' is cut, so "app-1.0#tvtk" is looked up as "app-1.0".
    const char* hash = std::strchr(plain.text(), '#');
    if (hash)
        plain.truncate(int(hash - plain.text()));
    TWConnectorAppInfo record;
    if (lookup(plain, record))
        out = record.path;
}

bool TellwireConnector::supportsTVTK(const LoString& specifier)
{
    if (specifier.isEmpty())
        return false;
    // The specifier is parsed with the flag true and must be installed in that form before its
    // record is consulted.
    Specifier normal(specifier, true);
    if (!normal.isInstalled())
        return false;
    TWConnectorAppInfo record;
    return lookup(normal, record) && record.supportsTVTK;
}

bool TellwireConnector::isShellTool(const LoString& specifier)
{
    TWConnectorAppInfo record;
    return lookup(specifier, record) && record.isShellTool;
}

bool TellwireConnector::usesMessageAuthentication(const LoString& specifier)
{
    TWConnectorAppInfo record;
    // A specifier without a record answers true: authentication is on unless a found record turns
    // it off.
    return !lookup(specifier, record) || record.messageAuthentication;
}

bool TellwireConnector::usesMessageDigest(const LoString& specifier)
{
    TWConnectorAppInfo record;
    // As with authentication, an unknown specifier answers true.
    return !lookup(specifier, record) || record.messageDigest;
}

LoString TellwireConnector::recordText(const LoString& specifier, LoString TWConnectorAppInfo::*field)
{
    TWConnectorAppInfo record;
    // An unknown specifier answers empty text, so the getters below cannot tell a missing record
    // from an empty field.
    return lookup(specifier, record) ? record.*field : LoString();
}

void TellwireConnector::getBundleIdentifier(LoString& out, const LoString& specifier)
{
    out = recordText(specifier, &TWConnectorAppInfo::bundleIdentifier);
}

void TellwireConnector::getExecutableBasename(LoString& out, const LoString& specifier)
{
    out = recordText(specifier, &TWConnectorAppInfo::executableBasename);
}

void TellwireConnector::getExecutableExtension(LoString& out, const LoString& specifier)
{
    out = recordText(specifier, &TWConnectorAppInfo::executableExtension);
}

void TellwireConnector::getOMVDictionary(LoString& out, const LoString& specifier)
{
    TWConnectorAppInfo record;
    // Three answers: empty for an unknown specifier, "none" for a record without a dictionary, and
    // otherwise the dictionary itself.
    if (!lookup(specifier, record))
        out.assign("");
    else if (record.omvDictionary.isEmpty())
        out.assign("none");
    else
        out = record.omvDictionary;
}

void TellwireConnector::getDeveloperInstallPath(LoString& out, const LoString& specifier)
{
    out = recordText(specifier, &TWConnectorAppInfo::developerInstallPath);
}

void TellwireConnector::getRedirectTo(LoString& out, const LoString& specifier)
{
    out = recordText(specifier, &TWConnectorAppInfo::redirectTo);
}

bool TellwireConnector::setProcessId(const LoString& specifier, u32 pid)
{
    ObjectLock guard(*this);
    TWConnectorAppInfoList* list = getAppList();
    if (!list)
        return false;
    // find tries the exact text first; only that counts here.
    int at;
    TWConnectorAppInfo* record = list->find(specifier, &at);
    if (!record || !equal(record->specifier, specifier))
        return false;
    // The pid goes into the list's own record, not a copy, so later lookups see it.
    record->processId = pid;
    return true;
}

u32 TellwireConnector::getProcessId(const LoString& specifier)
{
    TWConnectorAppInfo record;
    // Answers 0 for an unknown specifier, the same value a failed launch records.
    return lookup(specifier, record) ? record.processId : 0;
}

void TellwireConnector::resetTable()
{
    ObjectLock guard(*this);
    deleteGroups();
    delete apps_;
    // With apps_ null, the next getAppList or getGroupEntries builds the table anew.
    apps_ = nullptr;
    tableBuilt_ = false;
}

bool TellwireConnector::unregisterTarget(const LoString&, const LoString&)
{
    return false;
}

bool TellwireConnector::hasAppInfo(const TWConnectorAppInfo&)
{
    return false;
}

bool TellwireConnector::registerAppInfo(const TWConnectorAppInfo& given)
{
    if (given.specifier.isEmpty() || given.path.isEmpty())
        return false;
    ObjectLock guard(*this);
    TWConnectorAppInfoList* list = getAppList();
    if (!list)
        return false;
    TWConnectorAppInfo present;
    int index;
    // A registration with the same path is left as it is and false answered. One with another path
    // must first be unregistered, and a failure there refuses the new record.
    if (list->findCopy(given.specifier, present, &index)) {
        if (equal(present.path, given.path))
            return false;
        if (!unregisterTarget(given.specifier, given.displayName))
            return false;
    }
    TWConnectorAppInfo record(given);
    // A shell tool is registered under the wrapper written beside it; when writing the wrapper
    // fails, its own path stays.
    if (record.isShellTool) {
        LoString wrapper = wrapperPathFor(record.path);
        if (Platform::writeShellWrapper(wrapper.text(), record.path.text()))
            record.path = wrapper;
    }
    if (record.displayName.isEmpty())
        record.displayName = fileStem(record.path);
    if (!storeAppInfo(record))
        return false;
    // The table may have been rebuilt meanwhile; ask for it again.
    list = getAppList();
    // Once storeAppInfo succeeds, the table takes a copy; when an equal record is there already,
    // the table is dropped so the next query builds it anew.
    if (list && !list->addIfNew(new TWConnectorAppInfo(record)))
        resetTable();
    return true;
}

// ---- launching ---------------------------------------------------------------

namespace {

// A developer build announces itself by a link DeveloperApp.lnk beside the
// installed program; when its target exists, that is started instead. A web
// address has no folder to look in.
LoString developerPath(const LoString& path)
{
    int slash = lastIndexOf(path, '/');
    if (slash < 0 || std::strncmp(path.text(), "https://", 8) == 0)
        return path;
    LoString shortcut(path.text(), slash + 1);
    shortcut += "DeveloperApp.lnk";
    if (!fileExists(shortcut))
        return path;
    LoString target = resolveShortcut(shortcut);
    return fileExists(target) ? target : path;
}

}  // namespace

bool TellwireConnector::launchApplication(const LoString& specifier, const LoString& arguments, bool show)
{
    // A debug target carries its engine part ("app-1.0#tvtk"); the
    // application's record is kept under the specifier without it.
    LoString plain(specifier);
    if (const char* hash = std::strchr(plain.text(), '#'))
        plain.truncate(int(hash - plain.text()));
    TWConnectorAppInfo record;
    {
        ObjectLock guard(*this);
        TWConnectorAppInfoList* list = getAppList();
        int index;
        // The full specifier is tried before the one without its '#' part; the lock covers only
        // this look-up and is released at the block's end.
        if (!list || (!list->findCopy(specifier, record, &index) && !list->findCopy(plain, record, &index)))
            return false;
    }
    if (record.path.isEmpty())
        return false;
    // No lock is held while the process starts. The connector's name is the
    // specifier of the endpoint that set the facility up: the sender.
    u32 pid = 0;
    // Arguments go as null when empty, and the started process's id comes back through pid, which
    // stays 0 unless launchProcess sets it.
    bool started = launchProcess(name_, developerPath(record.path), arguments.isEmpty() ? nullptr : &arguments,
                                 !show, &pid);
    recordLaunch(specifier, record, pid);
    return started;
}

// A failed start records 0 as well. The table is fetched again: it may have
// been rebuilt while the process started.
void TellwireConnector::recordLaunch(const LoString& specifier, const TWConnectorAppInfo& found, u32 pid)
{
    Specifier parsed(specifier, false);
    LoString instance;
    parsed.getInstance(instance);
    ObjectLock guard(*this);
    // The exact specifier's record takes pid when present. Otherwise only a specifier with an
    // instance part gets a record of its own: a copy of the one found, under the parsed specifier
    // and with pid, so each instance keeps its own process id.
    if (setProcessId(specifier, pid) || instance.isEmpty())
        return;
    TWConnectorAppInfoList* list = getAppList();
    TWConnectorAppInfo* record = new TWConnectorAppInfo(found);
    if (!list || !record) {
        delete record;
        return;
    }
    record->specifier = parsed;
    record->processId = pid;
    list->addIfNew(record);
}

void TellwireConnector::bringToFront(const char* specifier)
{
    ObjectLock guard(*this);
    // Nothing happens without a table; the specifier is parsed with the flag true before its
    // window class is looked up.
    if (!getAppList())
        return;
    Specifier normal(specifier, true);
    TWConnectorAppInfo record;
    if (lookup(normal, record))
        bringWindowToFront(record.windowClassName);
}

void TellwireConnector::writeConfigurationXml(LoString& out, const LoString& what)
{
    out.assign("");
    // An empty request answers empty, "groups" answers the group entries, and anything else is
    // looked up as a specifier.
    if (what.isEmpty())
        return;
    ObjectLock guard(*this);
    if (what.compare("groups") == 0) {
        if (LoVector<LoString>* groups = getGroupEntries())
            out = configurationXmlForGroups(*this, *groups);
        return;
    }
    TWConnectorAppInfo record;
    if (lookup(what, record))
        out = configurationXmlForRecord(*this, record);
}

// ---- diagnostics and maintenance ------------------------------------------------

namespace {

// Applications of earlier generations that may run without being installed.
// Their names are this system's own.
const char* const kLegacyTargets[] = {
    "vandrel-1.0",         "vandrel-1.5",          "vandrel-2.0-en_us",    "quillon-1.0",
    "quillon-2.0",         "quillon-3.0-en_us",    "marrowpage-1.0",       "marrowpage-2.0",
    "marrowpage-3.0-en_us", "sendalink-1.0",       "sendalink-2.0-en_us",  "orrinscan-1.0",
    "orrinscan-1.1",       "orrinscan-2.0-en_us",  "pellamdraw-1.0",       "pellamdraw-2.0",
    "pellamdraw-3.0-en_us", "tessacast-1.0",       "tessacast-2.0-en_us",  "kelvardesk-1.0",
    "kelvardesk-2.0",      "kelvardesk-3.0-en_us",
};


LoString joined(const LoString& a, const char* b)
{
    LoString out(a);
    out += b;
    return out;
}

LoString onOff(bool on)
{
    return LoString(on ? "ON" : "OFF");
}

LoString decimal(u32 n)
{
    LoString out;
    out += n;
    return out;
}

// The lines of a target's own report appended below prefix; with
// skipOwnLines the lines that repeat what the item shows already are left
// out (the target's own node, its name, path and status).
void appendReport(LoString& out, const LoString& report, const LoString& prefix, const LoString& spec,
                  bool skipOwnLines)
{
    LoString own("/");
    own += spec;
    const char* p = report.text();
    LoString path, label, value;
    int flag = 0;
    // parseDiagnosticsLine answers how many bytes it read, 0 at the end. Each line kept is
    // re-rooted under prefix, with its flag written as "1" or "0".
    while (int n = TellwireUtils::parseDiagnosticsLine(p, path, label, value, flag)) {
        p += n;
        // The target's own node is "/" followed by its specifier; that node is dropped from both
        // reports.
        bool skip = equal(path, own);
        if (skipOwnLines)
            skip = skip || label.compare("Name") == 0 || label.compare("Path") == 0 ||
                   label.compare("Status") == 0;
        if (!skip)
            appendDiagnosticsLine(out, joined(prefix, path.text()), flag ? "1" : "0", label, value);
    }
}

// What a running target reports of its context and pump thread.
void targetReports(LoString& out, const LoString& spec, const LoString& prefix)
{
    TellwireContext* context = getCurrentContext();
    LoString own;
    if (context)
        context->getContextSpecifier(own);
    LoString contextReport, threadReport;
    // When this process's context is the target itself, its reports are written directly rather
    // than by message. Otherwise the target is asked for each one with an INFO query naming the
    // topic.
    if (context && equal(own, spec)) {
        LoString root("/");
        root += spec;
        context->writeContextDiagnostics(contextReport, root.text());
        if (TellwireThread* thread = context->getPumpThread())
            thread->writeThreadDiagnostics(threadReport, root.text());
    } else {
        LoString topic("context");
        queryTarget(contextReport, spec.text(), "INFO", 10, &topic);
        topic.assign("thread");
        queryTarget(threadReport, spec.text(), "INFO", 10, &topic);
    }
    appendReport(out, contextReport, prefix, spec, true);
    appendReport(out, threadReport, prefix, spec, false);
}

}  // namespace

void TellwireConnector::writeDiagnostics(LoString& out, const LoString& path)
{
    LoString p = joined(path, "/targets");
    // The records are copied out under the lock; the targets are asked
    // after it is released, since answering may need this connector (and
    // this process's pump thread, which may be the one asking).
    std::vector<TWConnectorAppInfo> records;
    std::vector<LoString> groups;
    LoString kind;
    {
        ObjectLock guard(*this);
        getKind(kind);
        if (TWConnectorAppInfoList* list = getAppList()) {
            for (int i = 0; i < list->count(); ++i) {
                records.emplace_back();
                list->copyAt(i, records.back());
            }
        }
        if (LoVector<LoString>* entries = getGroupEntries())
            for (int i = 0; i < entries->count(); ++i)
                groups.push_back(*entries->get(i));
    }

    appendDiagnosticsLine(out, p, "1", LoString("Targets"), decimal(u32(records.size())));
    appendDiagnosticsLine(out, joined(p, "/connector"), "0", LoString("Connector"), kind);
    LoString installed = joined(p, "/installed"), running = joined(p, "/running");
    // The Installed and Running lines go out first with 0, and again after the records with their
    // counts.
    appendDiagnosticsLine(out, installed, "1", LoString("Installed"), LoString("0"));
    appendDiagnosticsLine(out, running, "1", LoString("Running"), LoString("0"));

    u32 installedCount = 0, runningCount = 0;
    for (const TWConnectorAppInfo& record : records) {
        const LoString& s = record.specifier;
        Specifier spec(s, false);
        LoString status;
        bool isRunning = isTargetRunning(spec);
        // A running target's status comes from this process's own entry when it has one, otherwise
        // from a STATUS query to it; a target not running keeps an empty status.
        if (isRunning && !queryOwnEntry(status, s, LoString("STATUS")))
            queryTarget(status, s.text(), "STATUS", 2, nullptr);
        // Each record's node sits under running or installed, as in ".../targets/running/app-1.0".
        LoString n = isRunning ? running : installed;
        n += '/';
        n += s;
        ++(isRunning ? runningCount : installedCount);

        appendDiagnosticsLine(out, n, "1", s, status);
        LoString group;
        getGroupOf(group, s, nullptr);
        if (!group.isEmpty())
            appendDiagnosticsLine(out, joined(n, "/group"), "0", LoString("Group"), group);
        LoString text;
        getApplicationPath(text, s);
        appendDiagnosticsLine(out, joined(n, "/path"), "0", LoString("Path"), text);
        LoString name, version, locale;
        spec.getName(name);
        spec.getVersion(version);
        spec.getLocale(locale);
        getDisplayName(text, name, version, locale);
        if (!text.isEmpty())
            appendDiagnosticsLine(out, joined(n, "/displayname"), "0", LoString("Display Name"), text);
        appendDiagnosticsLine(out, joined(n, "/authentication"), "0", LoString("MsgAuthentication"),
                        onOff(usesMessageAuthentication(s)));
        appendDiagnosticsLine(out, joined(n, "/digest"), "0", LoString("MsgDigest"), onOff(usesMessageDigest(s)));
        appendDiagnosticsLine(out, joined(n, "/tvtk"), "0", LoString("TVTK"), onOff(supportsTVTK(s)));
        getBundleIdentifier(text, s);
        if (!text.isEmpty())
            appendDiagnosticsLine(out, joined(n, "/bundleid"), "0", LoString("BundleID"), text);
        if (!status.isEmpty()) {
            appendDiagnosticsLine(out, joined(n, "/status"), "0", LoString("Status"), status);
            targetReports(out, s, running);
        } else {
            appendDiagnosticsLine(out, joined(n, "/status"), "0", LoString("Status"), LoString("(not running)"));
        }
        getExecutableBasename(text, s);
        if (!text.isEmpty()) {
            LoString extension;
            getExecutableExtension(extension, s);
            text += '.';
            text += extension;
            appendDiagnosticsLine(out, joined(n, "/exename"), "0", LoString("ExeName"), text);
        }
    }
    appendDiagnosticsLine(out, installed, "1", LoString("Installed"), decimal(installedCount));
    appendDiagnosticsLine(out, running, "1", LoString("Running"), decimal(runningCount));

    LoString g = joined(p, "/groups");
    if (groups.empty()) {
        appendDiagnosticsLine(out, g, "0", LoString("Groups"), LoString("(no groups defined)"));
        return;
    }
    appendDiagnosticsLine(out, g, "1", LoString("Groups"), decimal(u32(groups.size())));
    LoString previous;
    for (const LoString& entry : groups) {
        // An entry without '/' is skipped. The node name is the text before the last '/' with its
        // slashes taken out, and the member is what follows: "office/3/edit-2.0" gives node
        // "office3" and member "edit-2.0".
        int last = lastIndexOf(entry, '/');
        if (last < 0)
            continue;
        LoString c;
        for (const char* part = entry.text(); part < entry.text() + last; ++part)
            if (*part != '/')
                c += *part;
        LoString s(entry.text() + last + 1);
        LoString node(g);
        node += '/';
        node += c;
        // A header line is written only when the node differs from the one before, so entries of
        // one group and set share it only while they stand next to each other.
        if (!equal(node, previous)) {
            // The set's first member follows the empty value in a field of
            // its own.
            out += node;
            out += ";1;";
            out += c;
            out += ";;";
            out += s;
            out += ";\n";
        }
        previous = node;
        LoString leaf(node);
        leaf += '/';
        leaf += s;
        appendDiagnosticsLine(out, leaf, "0", s, LoString());
    }
}

bool TellwireConnector::mergeFrom(TellwireConnector& other)
{
    ObjectLock guard(*this);
    // Nothing is merged without this table, or when both connectors are of the same kind.
    if (!getAppList())
        return false;
    LoString mine, theirs;
    getKind(mine);
    other.getKind(theirs);
    if (equal(mine, theirs))
        return false;
    ObjectLock otherGuard(other);
    bool ok = true;
    if (TWConnectorAppInfoList* list = other.getAppList()) {
        for (int i = 0; i < list->count(); ++i) {
            TWConnectorAppInfo record;
            list->copyAt(i, record);
            // A record or entry that fails makes the answer false, but the rest are still tried;
            // an empty set goes as null.
            if (!hasAppInfo(record) && !registerAppInfo(record))
                ok = false;
        }
    }
    if (LoVector<LoString>* entries = other.getGroupEntries()) {
        for (int i = 0; i < entries->count(); ++i) {
            GroupEntry entry;
            if (!splitGroupEntry(*entries->get(i), entry)) {
                ok = false;
                continue;
            }
            if (!addGroupEntry(entry.member, entry.group, entry.set.isEmpty() ? nullptr : &entry.set))
                ok = false;
        }
    }
    return ok;
}

bool TellwireConnector::unregisterAll()
{
    ObjectLock guard(*this);
    TWConnectorAppInfoList* list = getAppList();
    if (!list)
        return false;
    // Copied first: unregistering may change the table under way.
    std::vector<TWConnectorAppInfo> records(size_t(list->count()));
    for (size_t i = 0; i < records.size(); ++i)
        list->copyAt(int(i), records[i]);
    std::vector<LoString> entries;
    if (LoVector<LoString>* groups = getGroupEntries())
        for (int i = 0; i < groups->count(); ++i)
            entries.push_back(*groups->get(i));
    bool ok = true;
    // Records are unregistered from last to first. Writing the call before && ok keeps later calls
    // running after one fails.
    for (size_t i = records.size(); i-- > 0;)
        ok = unregisterTarget(records[i].specifier, records[i].displayName) && ok;
    for (const LoString& text : entries) {
        GroupEntry entry;
        if (!splitGroupEntry(text, entry)) {
            ok = false;
            continue;
        }
        ok = removeGroupEntry(entry.member, entry.group, entry.set.isEmpty() ? nullptr : &entry.set) && ok;
    }
    resetTable();
    return ok;
}

bool TellwireConnector::refresh(bool checkLegacy)
{
    ObjectLock guard(*this);
    // Everything registered is removed and the table is rebuilt. With checkLegacy the answer is
    // whether any listed legacy target was found running; otherwise it is whether the table could
    // be built.
    unregisterAll();
    resetTable();
    if (!getAppList())
        return false;
    return checkLegacy ? registerRunningLegacyTargets() : isTableAvailable();
}

namespace {

bool sameKeys(const TellwireConnector& a, const TellwireConnector& b)
{
    // Names must match, and so must every key but kExecutablePath.
    if (!equal(a.getName(), b.getName()))
        return false;
    for (int k = 0; k < TellwireConnector::kKeyCount; ++k) {
        auto key = TellwireConnector::Key(k);
        if (key != TellwireConnector::kExecutablePath && !equal(a.key(key), b.key(key)))
            return false;
    }
    return true;
}

bool holdsEntry(LoVector<LoString>& entries, const LoString& entry)
{
    for (int i = 0; i < entries.count(); ++i)
        if (equal(*entries.get(i), entry))
            return true;
    return false;
}

// Every record of from is in to, by specifier, and equal.
bool recordsFound(TWConnectorAppInfoList& from, TWConnectorAppInfoList& to)
{
    for (int i = 0; i < from.count(); ++i) {
        TWConnectorAppInfo record, found;
        from.copyAt(i, record);
        int at;
        if (!to.findCopy(record.specifier, found, &at) || found != record)
            return false;
    }
    return true;
}

bool entriesFound(LoVector<LoString>& from, LoVector<LoString>& to)
{
    for (int i = 0; i < from.count(); ++i)
        if (!holdsEntry(to, *from.get(i)))
            return false;
    return true;
}

}  // namespace

bool TellwireConnector::equals(TellwireConnector& other)
{
    // Only the other connector's table must have been built. Two connectors both without lists
    // count as equal. Otherwise the counts must agree, and each entry and record of this one must
    // be found, equal, in the other.
    if (!other.tableBuilt_ || !sameKeys(*this, other))
        return false;
    bool mineThere = apps_ && groups_;
    bool theirsThere = other.apps_ && other.groups_;
    if (mineThere != theirsThere)
        return false;
    if (!mineThere)
        return true;
    return groups_->count() == other.groups_->count() && apps_->count() == other.apps_->count() &&
           entriesFound(*groups_, *other.groups_) && recordsFound(*apps_, *other.apps_);
}

bool TellwireConnector::validateConnector(TellwireConnector& other)
{
    if (!other.tableBuilt_ || !sameKeys(*this, other))
        return false;
    bool mineThere = apps_ && groups_;
    bool theirsThere = other.apps_ && other.groups_;
    if (mineThere != theirsThere)
        return false;
    if (!mineThere)
        return true;
    // Counts may differ here. The side with more entries, or this one on a tie, must have each of
    // them found in the other, and the records are checked the same way.
    bool mineLarger = groups_->count() >= other.groups_->count();
    bool groupsMatch = mineLarger ? entriesFound(*groups_, *other.groups_) : entriesFound(*other.groups_, *groups_);
    mineLarger = apps_->count() >= other.apps_->count();
    bool recordsMatch = mineLarger ? recordsFound(*apps_, *other.apps_) : recordsFound(*other.apps_, *apps_);
    return groupsMatch && recordsMatch;
}

bool TellwireConnector::registerRunningLegacyTargets()
{
    ObjectLock guard(*this);
    LoString userLocale = getUserLocale();
    bool found = false;
    for (const char* text : kLegacyTargets) {
        Specifier spec(text, false);
        LoString locale;
        spec.getLocale(locale);
        // A listed locale other than the user's is swapped for the user's; a target that is
        // installed, or not running, is passed over.
        if (!locale.isEmpty() && !equal(locale, userLocale))
            spec.setLocale(userLocale);
        if (spec.isInstalled() || !isTargetRunning(spec))
            continue;
        registerRunningTarget(spec, LoString("(running)"), 0, false, true);
        found = true;
    }
    return found;
}

bool TellwireConnector::registerRunningTarget(const LoString&, const LoString&, u32, bool, bool)
{
    return false;
}

// ---- resolution within suites ----------------------------------------------------

LoString versionMajor(const LoString& version)
{
    const char* dot = std::strchr(version.text(), '.');
    // The text before the first '.', as "10" from "10.2"; empty without a dot or when the text
    // starts with one.
    if (!dot || dot == version.text())
        return LoString();
    return LoString(version.text(), int(dot - version.text()));
}

namespace {

// The version text up to its first '.' (all of it without one).
LoString majorPart(const LoString& version)
{
    const char* dot = std::strchr(version.text(), '.');
    // Unlike versionMajor, a version without a dot is its own major: "10" gives "10".
    return dot ? LoString(version.text(), int(dot - version.text())) : version;
}

}  // namespace

LoString resolveWithHint(const LoString& target, const LoString& hint)
{
    // A hint, when given, is resolved in place of the target.
    const LoString& text = hint.isEmpty() ? target : hint;
    Specifier wanted(text, false);
    LoString version;
    wanted.getVersion(version);
    // A wildcard names a major version: it must not be read as the one
    // release whose number it happens to equal (10.* is not just 10.0).
    if (!isWildcard(version)) {
        normalizeSpecifier(&wanted, false);
        // A version that is no wildcard is normalized and answered only when installed, else
        // empty.
        return wanted.isInstalled() ? LoString(wanted) : LoString();
    }
    LoString upper("-");
    // For "10.*" the version becomes "-10.99"; a specifier that refuses it answers empty.
    upper.append(version.text(), version.length() - 2);
    upper += ".99";
    if (!wanted.setVersion(upper))
        return LoString();

    LoString name, completedVersion;
    wanted.getName(name);
    wanted.getVersion(completedVersion);
    LoString major = versionMajor(completedVersion);
    TellwireConnector* connector = getGlobalConnector();
    // The major is read back from the version as set. Without a major or without a connector, the
    // completed specifier is answered.
    if (major.isEmpty() || !connector)
        return wanted;
    int count = connector->getApplicationCount();
    for (int i = 0; i < count; ++i) {
        LoString text;
        connector->getApplicationSpecifier(text, u32(i));
        Specifier other(text, false);
        if (other.isEmpty() || equal(other, wanted))
            continue;
        LoString otherName, otherVersion;
        other.getName(otherName);
        other.getVersion(otherVersion);
        // The first other registered specifier with the same name and major version that is
        // running is preferred over the completed one.
        if (equal(otherName, name) && equal(majorPart(otherVersion), major) && isTargetRunning(other))
            return other;
    }
    return wanted;
}

void TellwireConnector::getGroupOf(LoString& out, const LoString& specifier, LoString* set)
{
    out.assign("");
    if (set)
        set->assign("");
    ObjectLock guard(*this);
    LoVector<LoString>* groups = getGroupEntries();
    if (!groups || groups->count() == 0)
        return;
    Specifier normal(specifier, true);
    if (normal.isEmpty())
        return;
    LoString keyVersion;
    normal.getVersion(keyVersion);
    // A specifier without a version is keyed as version "1.0", so "app" gives key "app-1.0".
    if (keyVersion.isEmpty())
        keyVersion.assign("1.0");
    LoString key;
    normal.getName(key);
    key += '-';
    key += keyVersion;
    int keyDot = lastIndexOf(keyVersion, '.');

    double best = 0.0;
    for (int i = groups->count() - 1; i >= 0; --i) {
        GroupEntry entry;
        if (!splitGroupEntry(*groups->get(i), entry))
            continue;
        // A wildcard member takes the key's version from its last dot on: member "app-2.*" with
        // key version "2.5" becomes "app-2" plus ".5", matching key "app-2.5".
        if (isWildcard(entry.member) && keyDot >= 0) {
            entry.member.truncate(entry.member.length() - 2);
            entry.member += keyVersion.text() + keyDot;
        }
        if (!equal(entry.member, key))
            continue;
        double v = number(entry.set);
        // The set with the highest number wins. Sets reading 0 or below are never chosen, and on a
        // tie the entry met first, the later one in the list, keeps it.
        if (v > best) {
            best = v;
            out = entry.group;
            if (set)
                *set = entry.set;
        }
    }
}

void TellwireConnector::resolveForSender(LoString& out, const LoString& sender, const LoString& target,
                                         const LoString& group)
{
    ObjectLock guard(*this);
    LoVector<LoString>* groups = getGroupEntries();
    Specifier senderSpec(sender, false);
    Specifier targetSpec(target, false);
    // Without groups, or with a sender or target that parses empty, the target is resolved on its
    // own.
    if (!groups || groups->count() == 0 || senderSpec.isEmpty() || targetSpec.isEmpty()) {
        out = resolveWithHint(target, LoString());
        return;
    }
    LoString senderName, senderVersionText, targetName;
    senderSpec.getName(senderName);
    senderSpec.getVersion(senderVersionText);
    targetSpec.getName(targetName);
    double senderVersion = senderVersionText.isEmpty() ? 0.0 : number(senderVersionText);

    LoString firstTarget, setTarget, currentSet, senderSeen;
    // Entries are walked from last to first within group, and the state kept for one set is
    // cleared when the set changes.
    for (int i = groups->count() - 1; i >= 0; --i) {
        GroupEntry entry;
        if (!splitGroupEntry(*groups->get(i), entry) || !equal(entry.group, group))
            continue;
        if (!equal(entry.set, currentSet)) {
            currentSet = entry.set;
            setTarget.assign("");
            senderSeen.assign("");
        }
        Specifier member(entry.member, false);
        LoString memberName;
        member.getName(memberName);
        if (equal(memberName, senderName)) {
            double memberVersion = 0.0;
            // A sender member counts only when its version is not above the sender's. A sender
            // without a version accepts every member, and a member version reading negative counts
            // as above.
            if (senderVersion != 0.0) {
                memberVersion = number(specifierPart(member, &Specifier::getVersion));
                if (memberVersion < 0)
                    memberVersion = senderVersion + 1.0;
            }
            if (memberVersion <= senderVersion) {
                // A target already met in this set, before the sender, becomes the hint.
                if (!setTarget.isEmpty()) {
                    out = resolveWithHint(target, setTarget);
                    return;
                }
                senderSeen = member;
            }
        }
        if (equal(memberName, targetName)) {
            // A target met after the sender in the same set is the hint at once. With sender
            // "edit-2.5" and, in walking order, "edit-2.0" then "view-3.0", a target named view
            // resolves with view-3.0.
            if (!senderSeen.isEmpty()) {
                out = resolveWithHint(target, member);
                return;
            }
            if (setTarget.isEmpty())
                setTarget = member;
            if (firstTarget.isEmpty())
                firstTarget = member;
        }
    }
    // With no pairing found, the first target member met anywhere in the group is resolved, or
    // failing that the target itself.
    out = resolveWithHint(target, firstTarget.isEmpty() ? LoString(targetSpec) : firstTarget);
}

void TellwireConnector::resolveInGroupSet(LoString& out, const LoString& target, const LoString& group,
                                          const LoString& set)
{
    ObjectLock guard(*this);
    LoVector<LoString>* groups = getGroupEntries();
    int count = groups ? groups->count() : 0;
    for (int i = count - 1; i >= 0; --i) {
        GroupEntry entry;
        if (!splitGroupEntry(*groups->get(i), entry) || !equal(entry.group, group) || !equal(entry.set, set))
            continue;
        Specifier member(entry.member, false);
        // The last entry in this group and set whose member's name equals target decides. Its
        // member is the hint only when it is a wildcard or installed; otherwise the target is
        // resolved alone.
        if (!equal(specifierPart(member, &Specifier::getName), target))
            continue;
        LoString hint;
        if (isWildcard(entry.member) || Specifier(entry.member, true).isInstalled())
            hint = member;
        out = resolveWithHint(target, hint);
        return;
    }
    out = resolveWithHint(target, LoString());
}

// ---- the process-wide connector -----------------------------------------------

namespace {

// One connector for the process, made by the factory that setConnectorFactory installed.
TellwireConnector* globalConnector = nullptr;
ConnectorFactory connectorFactory = nullptr;

}  // namespace

void setConnectorFactory(ConnectorFactory factory)
{
    connectorFactory = factory;
}

bool createGlobalConnector(const LoString& name)
{
    if (globalConnector)
        return true;
    // Made once; with no factory set, the global stays null. The factory receives the name and
    // "default".
    globalConnector = connectorFactory ? connectorFactory(name, LoString("default")) : nullptr;
    return true;
}

TellwireConnector* getGlobalConnector()
{
    return globalConnector;
}

bool destroyGlobalConnector()
{
    delete globalConnector;
    // Nulled so that a later createGlobalConnector can make a new one.
    globalConnector = nullptr;
    return true;
}

}  // namespace LxObjects
