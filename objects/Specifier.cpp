/*
 * Parses, rebuilds, completes and probes application specifiers. parse splits a text into byte
 * ranges for name, instance, version, locale and engine, takeApart copies them into Pieces, and
 * join writes them back lower-cased. Each setter goes through rebuild, which refuses a text that
 * would not parse back into the same parts. Normalisation first screens the text with
 * namesSomething, then tries the own suite's group through the connector, then a running installed
 * entry, then a version and locale search over the connector's installed list. The running test
 * compares with the own specifier, asks the connector for a live process, and finally sends probe
 * messages through the ping stream.
 */
#include "objects/Specifier.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "objects/Connector.h"
#include "objects/InterAppStream.h"
#include "objects/Message.h"
#include "objects/PlatformServices.h"
#include "objects/TellwireContext.h"

namespace LxObjects {

using Specifier = Tellwire::Specifier;

namespace {

// ---- the grammar -----------------------------------------------------------

// The five parts as byte ranges of a text; an absent part is empty.
struct Range {
    // Half-open: the part is s[begin..end), so {5,6} is one byte and {0,0} is absent.
    int begin = 0;
    int end = 0;
    bool empty() const { return end <= begin; }
};

struct Parts {
    Range name, instance, version, locale, engine;
};

// Returns end rather than -1 when c is missing, so callers use the result directly as a range end;
// hash is n when the text has no '#'.
int findByte(const char* s, int from, int end, char c)
{
    for (int i = from; i < end; ++i)
        if (s[i] == c)
            return i;
    return end;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The parts of s[0..n). Everything after the first '#' is the engine, so
// '-' and '_' there belong to it.
Parts parse(const char* s, int n)
{
    Parts p;
    int hash = findByte(s, 0, n, '#');
    int dash = findByte(s, 0, hash, '-');
    int under = findByte(s, 0, hash, '_');
    // The name ends at whichever separator comes first; with neither it runs up to the '#' or the
    // end, because both searches then return hash.
    p.name = {0, dash < under ? dash : under};
    if (hash < n)
        p.engine = {hash + 1, n};
    // An instance exists only when '_' comes before the first '-'; an underscore after it belongs
    // to a locale, so in mail-de_de the instance stays empty.
    if (under < dash)
        p.instance = {under + 1, dash};
    // No dash before the '#' means there is no version and no locale.
    if (dash == hash)
        return p;
    int next = findByte(s, dash + 1, hash, '-');
    // The byte after the first dash decides: a digit starts a version, anything else a locale. For
    // mail_2-1.5-de_de#thread this gives name mail, instance 2, version 1.5 (dash 6 to next 10),
    // locale de_de and engine thread.
    if (isDigit(s[dash + 1])) {
        p.version = {dash + 1, next};
        if (next < hash)
            p.locale = {next + 1, hash};
    } else {
        p.locale = {dash + 1, hash};
    }
    return p;
}

// Copies the bytes of r out of text; an absent part gives an empty string.
LoString part(const LoString& text, Range r)
{
    return r.empty() ? LoString() : LoString(text.text() + r.begin, r.end - r.begin);
}

// A text the grammar takes apart: short, and one line without control
// characters (a zero byte among them).
bool acceptable(const char* s, int n)
{
    // A length of 256 or more is refused, so the longest accepted text is 255 bytes.
    if (n >= Specifier::kMaxLength)
        return false;
    for (int i = 0; i < n; ++i)
        if (u8(s[i]) < 0x20 || s[i] == 0x7F)
            return false;
    return true;
}

// The well-formed UTF-8 sequences by their lead byte: how many bytes follow
// and the range of the first of them, which keeps the form shortest, off
// the surrogates and below U+110000. The bytes after it are 80 to BF.
struct Utf8Lead {
    u8 first, last;
    int following;
    u8 low, high;
};

const Utf8Lead kUtf8Leads[] = {
    {0xC2, 0xDF, 1, 0x80, 0xBF}, {0xE0, 0xE0, 2, 0xA0, 0xBF}, {0xE1, 0xEC, 2, 0x80, 0xBF},
    {0xED, 0xED, 2, 0x80, 0x9F}, {0xEE, 0xEF, 2, 0x80, 0xBF}, {0xF0, 0xF0, 3, 0x90, 0xBF},
    {0xF1, 0xF3, 3, 0x80, 0xBF}, {0xF4, 0xF4, 3, 0x80, 0x8F},
};

// The length of the sequence at s[i], 0 when it is no well-formed one.
int utf8SequenceAt(const char* s, int n, int i)
{
    const u8 lead = u8(s[i]);
    if (lead < 0x80)
        return 1;
    // Example: C3 A9 hits the C2–DF row, one byte follows and A9 lies in 80–BF, so the length is
    // 2. A lead byte of 80–C1 or F5–FF matches no row and gives 0.
    for (const Utf8Lead& form : kUtf8Leads) {
        if (lead < form.first || lead > form.last)
            continue;
        // Too few bytes remain for the whole sequence: a lone C3 as the last byte has n - i = 1,
        // which is not more than the one byte it needs.
        if (n - i <= form.following)
            return 0;
        for (int k = 1; k <= form.following; ++k) {
            const u8 c = u8(s[i + k]);
            // Only the first continuation byte uses the row's narrower range; the rest must be
            // 80–BF.
            if (c < (k == 1 ? form.low : 0x80) || c > (k == 1 ? form.high : 0xBF))
                return 0;
        }
        return form.following + 1;
    }
    return 0;
}

bool validUtf8(const char* s, int n)
{
    // Steps one sequence at a time; a zero length stops at the first malformed byte.
    for (int i = 0, step = 0; i < n; i += step)
        if ((step = utf8SequenceAt(s, n, i)) == 0)
            return false;
    return true;
}

// The marks that some road of a specifier would not carry unchanged.
bool uncarriedMark(char c)
{
    return c == ' ' || c == '"' || c == '/';
}

bool namesSomething(const char* s, int n)
{
    // Checks run in order: length and control bytes, then UTF-8, then a non-empty name, then the
    // three marks.
    if (!acceptable(s, n) || !validUtf8(s, n) || parse(s, n).name.empty())
        return false;
    for (int i = 0; i < n; ++i)
        if (uncarriedMark(s[i]))
            return false;
    return true;
}

struct Pieces {
    LoString name, instance, version, locale, engine;
};

Pieces takeApart(const LoString& text)
{
    Parts p = parse(text.text(), text.length());
    return {part(text, p.name), part(text, p.instance), part(text, p.version), part(text, p.locale),
            part(text, p.engine)};
}

LoString join(const Pieces& x)
{
    LoString out(x.name);
    // The indexes line up with rest: '_' before the instance, '-' before version and locale, '#'
    // before the engine. Absent parts add nothing, so name mail with only engine x gives mail#x.
    static const char kMarks[] = "_--#";
    const LoString* rest[] = {&x.instance, &x.version, &x.locale, &x.engine};
    for (int i = 0; i < 4; ++i) {
        if (!rest[i]->isEmpty()) {
            out += kMarks[i];
            out += *rest[i];
        }
    }
    // The whole result is lower-cased, so callers compare it against lower-cased parts.
    return out.lowerCased();
}

bool samePieces(const Pieces& a, const Pieces& b)
{
    return a.name.compare(b.name.text()) == 0 && a.instance.compare(b.instance.text()) == 0 &&
           a.version.compare(b.version.text()) == 0 && a.locale.compare(b.locale.text()) == 0 &&
           a.engine.compare(b.engine.text()) == 0;
}

bool equal(const LoString& a, const LoString& b)
{
    return a.length() == b.length() && a.compare(b.text()) == 0;
}

// ---- the context and the transport --------------------------------------

// The current context's own specifier; empty without a context.
LoString contextSpecifier()
{
    LoString out;
    if (TellwireContext* context = getCurrentContext())
        context->getContextSpecifier(out);
    return out;
}

// Sender and serial number of a probe from the current context; false while
// the set-up that makes it runs, or without one.
bool probeSender(LoString& sender, u32& serial)
{
    // During set-up the context is not asked for, and the caller falls back to a made-up sender
    // instead.
    if (isSetupRunning())
        return false;
    TellwireContext* context = getCurrentContext();
    if (!context)
        return false;
    context->getContextSpecifier(sender);
    // Each probe takes a fresh serial number from the context.
    serial = context->nextSerialNumber();
    return true;
}

LoString probeAddress(const LoString& sender, const LoString& kind, bool randomInstance)
{
    LoString address(sender);
    if (randomInstance) {
        address += '_';
        address += u32(std::rand());
    }
    address += '#';
    address += kind;
    return address;
}

// A free sender address, so that nothing answers into a mailbox somebody
// else reads: sender#kind, else up to ten sender_<random>#kind.
LoString freeProbeAddress(BaseInterAppStream& stream, const LoString& sender, const LoString& kind)
{
    LoString address = probeAddress(sender, kind, false);
    // At most ten random names are tried; if all of them are held, the last one is used anyway.
    for (int i = 0; i < 10 && !stream.isNameFree(address); ++i)
        address = probeAddress(sender, kind, true);
    return address;
}

bool sendProbe(const LoString& sender, const LoString& target, const LoString& kind, u32 serial)
{
    InterAppStream* stream = getPingStream();
    // A free target name means nobody holds that mailbox, so nothing is sent and the target counts
    // as not answering.
    if (!stream || stream->isNameFree(target))
        return false;
    Tellwire::Message probe;
    probe.target = target;
    probe.type = kind;
    probe.serialNumber = serial;
    probe.sender = freeProbeAddress(*stream, sender, kind);
    LoString text;
    // The stream must still be open and the message must serialise with its digest before it is
    // written.
    return stream->isOpen() && serializeMessageWithDigest(probe, text) && stream->send(target, text);
}

// ---- the installed list ----------------------------------------------------

int installedCount()
{
    TellwireConnector* connector = getGlobalConnector();
    // Without a global connector the installed list is empty, so every search below finds nothing.
    return connector ? connector->getApplicationCount() : 0;
}

LoString installedAt(int i)
{
    LoString out;
    if (TellwireConnector* connector = getGlobalConnector())
        connector->getApplicationSpecifier(out, u32(i));
    return out;
}

// An installed entry as the locale and version searches see it.
Specifier normalizedEntry(int i)
{
    LoString text = installedAt(i);
    // Each entry is read without normalising and then normalised without the connector, so the
    // own-suite step is skipped for entries.
    Specifier entry(text, false);
    normalizeSpecifier(&entry, false);
    return entry;
}

// Group resolution asks the connector, whose own lookups normalise again;
// this thread's nested normalisations leave the groups out, so that an own
// specifier without a version cannot lead round in circles.
thread_local bool resolvingGroups = false;

struct GroupGuard {
    GroupGuard() { resolvingGroups = true; }
    ~GroupGuard() { resolvingGroups = false; }
};

// Step 2 of normalisation: a bare name within the own application's suite.
bool resolveInOwnSuite(Specifier* specifier, const Pieces& wanted)
{
    // A nested call from within the connector's lookup stops here and lets normalisation go on
    // with the later steps.
    if (resolvingGroups)
        return false;
    LoString own = contextSpecifier();
    TellwireConnector* connector = getGlobalConnector();
    if (own.isEmpty() || !connector)
        return false;
    LoString resolved;
    {
        // The guard clears the flag on leaving this block, also on the early return when the own
        // application has no group.
        GroupGuard guard;
        LoString group;
        connector->getGroupOf(group, own, nullptr);
        if (group.isEmpty())
            return false;
        Pieces target = wanted;
        // Instance and engine are left out of what the group resolves; they are put back on the
        // result below.
        target.instance.assign("");
        target.engine.assign("");
        connector->resolveForSender(resolved, own, join(target), group);
    }
    // A resolution equal to the current text counts as none, so the running and installed searches
    // still get their turn.
    if (resolved.isEmpty() || equal(resolved, *specifier) || !acceptable(resolved.text(), resolved.length()))
        return false;
    specifier->assign(resolved.text(), resolved.length());
    specifier->setEngine(wanted.engine);
    specifier->setInstance(wanted.instance);
    return true;
}

// The first installed entry of the wanted name that runs under the wanted
// instance and engine.
bool findRunningInstance(Specifier* specifier, const Pieces& wanted)
{
    // Entries with the wanted name are probed in list order, and isTargetRunning may send messages
    // for each one. Each entry keeps its installed version and locale but takes the wanted
    // instance and engine; empty ones remove the entry's own.
    int count = installedCount();
    for (int i = 0; i < count; ++i) {
        LoString text = installedAt(i);
        Specifier entry(text, false);
        LoString name;
        entry.getName(name);
        if (!equal(name, wanted.name))
            continue;
        entry.setInstance(wanted.instance);
        entry.setEngine(wanted.engine);
        if (isTargetRunning(entry)) {
            specifier->assign(entry.text(), entry.length());
            return true;
        }
    }
    return false;
}

struct Candidates {
    Specifier forLocale;   // in the user's locale
    Specifier other;
    double localeVersion = 0;
    double otherVersion = 0;
};

// Step 3 for a version with a '.': that exact version number.
void matchExactVersion(const Pieces& wanted, const LoString& userLocale, Candidates& found)
{
    // Versions compare as numbers, so a wanted 1.50 matches an installed 1.5.
    double w = readNumber(wanted.version);
    int count = installedCount();
    for (int i = 0; i < count; ++i) {
        LoString text = installedAt(i);
        Pieces entry = takeApart(Specifier(text, false));
        if (!equal(entry.name, wanted.name))
            continue;
        double v = readNumber(entry.version);
        if (v != w)
            continue;
        Specifier candidate(text, false);
        if (candidate.isEmpty())
            continue;
        // An entry without a locale counts as fitting the user's, and the first such entry ends
        // the search; otherwise the last match in another locale is kept.
        if (entry.locale.isEmpty() || equal(entry.locale, userLocale)) {
            found.forLocale = candidate;
            found.localeVersion = v;
            return;
        }
        found.other = candidate;
        found.otherVersion = v;
    }
}

// Step 3 for a major version or none: the highest version in range, by
// locale. Each match raises the lower bound.
void matchVersionRange(const Pieces& wanted, const LoString& userLocale, Candidates& found)
{
    // With no version the range runs from 0 up to 9999; a major version 2 covers 2 up to, but not
    // including, 3.
    double low = 0;
    double high = 9999;
    if (!wanted.version.isEmpty()) {
        low = readNumber(wanted.version);
        high = low + 1;
    }
    int count = installedCount();
    for (int i = 0; i < count; ++i) {
        LoString text = installedAt(i);
        Pieces entry = takeApart(Specifier(text, false));
        if (!equal(entry.name, wanted.name))
            continue;
        double v = readNumber(entry.version);
        if (!(v >= low && v < high))
            continue;
        Specifier candidate(text, false);
        if (candidate.isEmpty())
            continue;
        // The bound is shared by both locales and only rises, so list order matters: entries 2.1,
        // 2.5, 2.3 take 2.1, then 2.5, and skip 2.3.
        low = v;
        // Unlike the exact search, an entry without a locale lands in other here.
        if (equal(entry.locale, userLocale)) {
            found.forLocale = candidate;
            found.localeVersion = v;
        } else {
            found.other = candidate;
            found.otherVersion = v;
        }
    }
}

// The specifier with one part replaced; false (text unchanged) when the
// result would be too long or would not read back as the same parts.
bool rebuild(Specifier* specifier, const Pieces& x)
{
    LoString text = join(x);
    // The joined text must still fit a specifier before the parts are compared.
    if (!acceptable(text.text(), text.length()))
        return false;
    Pieces lowered = x;
    lowered.name = x.name.lowerCased();
    lowered.instance = x.instance.lowerCased();
    lowered.version = x.version.lowerCased();
    lowered.locale = x.locale.lowerCased();
    lowered.engine = x.engine.lowerCased();
    // Reading the text back catches a part that carries a separator. Instance a-b joins to
    // mail_a-b, which reads back as instance a and locale b, so nothing changes.
    if (!samePieces(takeApart(text), lowered))
        return false;
    specifier->assign(text.text(), text.length());
    return true;
}

double nowMilliseconds()
{
    using namespace std::chrono;
    // Used only to make the fallback sender name differ between calls.
    return double(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

// ---- Specifier ---------------------------------------------------------------

Tellwire::Specifier::Specifier() = default;

Tellwire::Specifier::Specifier(const char* text, bool normalize)
    : Specifier(text, text ? std::strlen(text) : 0, normalize)
{
}

Tellwire::Specifier::Specifier(const LoString& text, bool normalize)
    : Specifier(text.text(), size_t(text.length()), normalize)
{
}

Tellwire::Specifier::Specifier(const char* text, size_t length, bool normalize)
{
    // Longer input is clamped to kMaxLength, which acceptable then refuses, so a 300-byte text
    // gives an empty specifier rather than a cut one.
    const int n = length < size_t(kMaxLength) ? int(length) : kMaxLength;
    if (!text || !acceptable(text, n))
        return;
    if (normalize) {
        assign(text, n);
        // Normalisation runs with the connector here, so a specifier built this way can be
        // completed from the own suite.
        normalizeSpecifier(this, true);
    } else {
        LoString lowered = LoString(text, n).lowerCased();
        assign(lowered.text(), lowered.length());
    }
}

Tellwire::Specifier::Specifier(const Specifier& other) = default;

Specifier& Tellwire::Specifier::operator=(const Specifier& other)
{
    LoString::operator=(other);
    return *this;
}

Tellwire::Specifier::~Specifier() = default;

void Tellwire::Specifier::getName(LoString& out) const
{
    // Each getter parses the whole text again; nothing is cached.
    out = part(*this, parse(text(), length()).name);
}

void Tellwire::Specifier::getInstance(LoString& out) const
{
    out = part(*this, parse(text(), length()).instance);
}

void Tellwire::Specifier::getVersion(LoString& out) const
{
    out = part(*this, parse(text(), length()).version);
}

void Tellwire::Specifier::getLocale(LoString& out) const
{
    out = part(*this, parse(text(), length()).locale);
}

void Tellwire::Specifier::getEngine(LoString& out) const
{
    out = part(*this, parse(text(), length()).engine);
}

bool Tellwire::Specifier::setInstance(const LoString& instance)
{
    Pieces x = takeApart(*this);
    x.instance = instance;
    return rebuild(this, x);
}

bool Tellwire::Specifier::setEngine(const LoString& engine)
{
    Pieces x = takeApart(*this);
    x.engine = engine;
    return rebuild(this, x);
}

bool Tellwire::Specifier::setLocale(const LoString& locale)
{
    Pieces x = takeApart(*this);
    // The stored locale becomes the found entry's locale, which may be empty. An installed entry
    // without a locale fits any locale asked for and then removes the locale part.
    LoString found = locale.lowerCased();
    // The search keeps the current name and version and compares the version as text.
    if (!findInstalledSpecifier(x.name, x.version, found))
        return false;
    x.locale = found;
    return rebuild(this, x);
}

bool Tellwire::Specifier::setVersion(const LoString& version)
{
    Pieces x = takeApart(*this);
    // A leading '-' reads as a negative number: -3 gives w = -3, which asks for the highest
    // version up to 3. An empty version asks for version 0.
    double w = version.isEmpty() ? 0 : readNumber(version);
    LoString wantedLocale = x.locale.isEmpty() ? getUserLocale() : x.locale;
    Pieces best;
    bool haveBest = false;
    double highest = 0;  // a version below: the highest one above 0
    bool found = false;
    Pieces taken;
    int count = installedCount();
    // The loop stops at the first exact match. Entries in another locale are skipped; entries
    // without a locale are kept.
    for (int i = 0; i < count && !found; ++i) {
        Pieces entry = takeApart(normalizedEntry(i));
        if (!equal(entry.name, x.name))
            continue;
        if (!entry.locale.isEmpty() && !equal(entry.locale, wantedLocale))
            continue;
        double v = readNumber(entry.version);
        if (v == w) {
            taken = entry;
            found = true;
        } else if (w < 0 && v <= -w && v > highest) {
            highest = v;
            best = entry;
            haveBest = true;
        }
    }
    if (!found && haveBest) {
        taken = best;
        found = true;
    }
    if (!found)
        return false;
    LoString former = x.locale;
    x.version = taken.version;
    x.locale = taken.locale;
    if (!rebuild(this, x))
        return false;
    // When the taken entry's locale differs from the text's former one, setLocale searches again
    // for the former locale, or the user's when it was empty. Its answer becomes the result, while
    // the new version is already written.
    if (!equal(taken.locale, former))
        return setLocale(former);
    return true;
}

bool Tellwire::Specifier::isInstalled() const
{
    if (isEmpty())
        return false;
    TellwireConnector* connector = getGlobalConnector();
    if (!connector)
        return false;
    LoString path;
    connector->getApplicationPath(path, *this);
    // A launch path from the connector counts as installed; an empty path or a missing connector
    // means not installed.
    return !path.isEmpty();
}

// ---- searches ----------------------------------------------------------------

double readNumber(const LoString& text)
{
    // Made once for the process; strtod_l then reads '.' as the decimal mark even when the host
    // set a locale that uses ','. If it cannot be made, atof reads in whatever locale is current.
    static locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
    if (!cLocale)
        return std::atof(text.text());
    return strtod_l(text.text(), nullptr, cLocale);
}

LoString getUserLocale()
{
    LoString locale = getLocaleName();
    return locale.isEmpty() ? LoString("en_us") : locale;
}

bool findInstalledSpecifier(const LoString& name, const LoString& version, LoString& locale)
{
    // The version must match as text, not as a number, unlike the normalisation searches.
    LoString wanted = locale.isEmpty() ? getUserLocale() : locale;
    int count = installedCount();
    for (int i = 0; i < count; ++i) {
        Pieces entry = takeApart(normalizedEntry(i));
        if (!equal(entry.name, name) || !equal(entry.version, version))
            continue;
        if (entry.locale.isEmpty() || equal(entry.locale, wanted)) {
            locale = entry.locale;
            return true;
        }
    }
    // On failure locale is emptied, so the caller's wanted locale is gone.
    locale.assign("");
    return false;
}

bool fitsSpecifier(const LoString& text)
{
    return acceptable(text.text(), text.length());
}

bool isSpecifierText(const LoString& text)
{
    return namesSomething(text.text(), text.length());
}

void normalizeSpecifier(Specifier* specifier, bool useConnector)
{
    if (!specifier)
        return;
    // Text that cannot name anything becomes empty, so nothing is sent to or opened under it.
    if (!namesSomething(specifier->text(), specifier->length())) {
        specifier->assign("");
        return;
    }
    LoString lowered = specifier->lowerCased();
    specifier->assign(lowered.text(), lowered.length());
    Pieces wanted = takeApart(*specifier);

    // The own-suite and running steps apply only to a specifier without a version, and either one
    // succeeding ends normalisation.
    if (!wanted.name.isEmpty() && wanted.version.isEmpty()) {
        if (useConnector && resolveInOwnSuite(specifier, wanted))
            return;
        if (findRunningInstance(specifier, wanted))
            return;
    }

    LoString userLocale = getUserLocale();
    Candidates found;
    // A version with a '.' asks for that exact number; one without, or no version at all, asks for
    // the highest in range.
    bool dotted = std::strchr(wanted.version.text(), '.') != nullptr;
    // When a locale is given, no installed search runs and the text keeps its own parts.
    if (wanted.locale.isEmpty()) {
        if (dotted)
            matchExactVersion(wanted, userLocale, found);
        else
            matchVersionRange(wanted, userLocale, found);
    }
    // A higher version in another locale beats the user's locale: forLocale 2.1 and other 2.5 give
    // 2.5.
    if (!found.forLocale.isEmpty() && !found.other.isEmpty() && found.otherVersion > found.localeVersion)
        found.forLocale.assign("");

    const Specifier& result = found.forLocale.isEmpty() ? found.other : found.forLocale;
    if (!result.isEmpty()) {
        specifier->assign(result.text(), result.length());
        LoString instance;
        specifier->getInstance(instance);
        // The installed entry's instance is replaced by the one asked for; an empty instance asked
        // for leaves the entry's own.
        if (!wanted.instance.isEmpty() && !equal(instance, wanted.instance))
            specifier->setInstance(wanted.instance);
    }
    // The engine appears once, whether the text kept its own or was replaced.
    if (!specifier->isEmpty() && !wanted.engine.isEmpty()) {
        LoString engine;
        specifier->getEngine(engine);
        if (!equal(engine, wanted.engine))
            specifier->setEngine(wanted.engine);
    }
}

// ---- the running test ------------------------------------------------------

bool isTargetRunning(const Specifier& specifier)
{
    if (specifier.isEmpty())
        return false;
    LoString own;
    u32 serial = 0;
    // Without a context the sender is Unknown followed by the current milliseconds, with serial 0.
    if (!probeSender(own, serial)) {
        own.assign("Unknown");
        own += nowMilliseconds();
        serial = 0;
    }
    // The own specifier counts as running without any probe.
    if (equal(specifier, own))
        return true;
    LoString engine;
    specifier.getEngine(engine);
    // Only a specifier without an engine gets the process test and the thread probe.
    if (engine.isEmpty()) {
        TellwireConnector* connector = getGlobalConnector();
        if (connector && isProcessAlive(connector->getProcessId(specifier)))
            return true;
        Specifier thread(specifier);
        // Probes the same name with engine thread by a ping before the general probe.
        if (thread.setEngine("thread") && sendToTarget(own, thread, "ping", serial))
            return true;
    }
    // Last, a Tavrel probe goes to the specifier as given. It succeeds when someone holds the
    // specifier's mailbox and the write goes out.
    return sendToTarget(own, specifier, "Tavrel", serial);
}

bool sendToTarget(const LoString& sender, const LoString& target, const LoString& kind, u32 serial)
{
    // A target equal to the sender answers itself, so no message is sent.
    if (equal(sender, target))
        return true;
    return sendProbe(sender, target, kind, serial);
}

}  // namespace LxObjects
