#pragma once
#include <QString>
#include <QStringList>
#include <map>

// The threads of this process as `top -H` lists them: thread id to name.
namespace ThreadNames {

std::map<int, QString> all();
// The threads in `now` that are not in `before`.
// The names alone, one entry per thread.
QStringList names(const std::map<int, QString>& threads = all());
std::map<int, QString> added(const std::map<int, QString>& before, const std::map<int, QString>& now);

}
