// The keyed archive decoder of the saved stores and key store items: every
// record type, alone and in lists. What decodes archives and decodes again.
#include "Classes/core/Connection.h"
#include "Classes/core/Patient.h"
#include "Classes/core/Series.h"
#include "Classes/core/Study.h"
#include "FuzzSupport.h"

#include <cstdlib>

namespace
{
template <class T> void decodeAs(const QByteArray &data)
{
    if (auto object = KeyedUnarchiver::unarchiveObjectWithData<T>(data)) {
        const QByteArray archive = KeyedArchiver::archivedDataWithRootObject(object);
        if (!KeyedUnarchiver::unarchiveObjectWithData<T>(archive)) std::abort();
    }
    (void)KeyedUnarchiver::unarchiveListWithData<T>(data);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > Fuzz::kMaxInput) return 0;
    Fuzz::useTemporaryDataFolder(); // a workstation record may read its key item
    const QByteArray input = Fuzz::bytes(data, size);
    if (!KeyedUnarchiver::decodeCbor(input)) return 0;
    decodeAs<Patient>(input);
    decodeAs<Study>(input);
    decodeAs<Series>(input);
    decodeAs<Connection>(input);
    return 0;
}
