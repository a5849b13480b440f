#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace kavio {

// The items of a playlist a range text names ("1-5,8,12-": the first five,
// the eighth and the twelfth to the last), by their places from 1, in
// order and each once; places past count are left out. Blanks around the
// parts are allowed. nullopt, with problem saying why, for a text that is no
// such list (empty, "0", "5-2", words).
std::optional<QList<int>> PlaylistItems(const QString &ranges, int count, QString *problem = nullptr);

}  // namespace kavio
