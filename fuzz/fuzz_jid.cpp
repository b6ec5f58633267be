// JID parsing: a prepared JID parses again to itself.
#include "FuzzSupport.h"
#include "Platform/Xmpp/Jid.h"

#include <cstdlib>

// Aborts when the full form of an accepted JID does not parse back to an equal one, or when the
// raw text does not match its bare form.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096) return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    auto jid = Jid::parse(text);
    if (!jid) return 0;
    auto again = Jid::parse(jid->full());
    if (!again || *again != *jid) std::abort();
    if (!Jid::sameBare(text, jid->bare())) std::abort();
    return 0;
}
