// A fresh data folder for one test: settings, key store and Documents live
// below a temporary directory that is removed afterwards.
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <memory>

class TempDataDir
{
public:
    TempDataDir();
    ~TempDataDir();
    QString path() const { return m_dir->path(); }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};
