// Feeds arbitrary bytes to the reader of the kept download list, a file on
// disk that a crash, an editor or another program may have left in any
// state. Beyond the sanitizers it checks that what is read is written back
// the same and makes rows.

#include "core/kavio_error.h"
#include "downloads/list_store.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

using namespace kavio;

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    StoredList list;
    try {
        list = ListStore::Decode(bytes);
    } catch (const KavioError &) {
        return 0;
    }
    for (const StoredItem &stored : list)
        Check(ListStore::MakeItem(stored) != nullptr);
    try {
        Check(ListStore::Decode(ListStore::Encode(list)) == list);
    } catch (const KavioError &) {
        Check(false);
    }
    return 0;
}
