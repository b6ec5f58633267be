// A fresh data folder, settings store and PIN for each transfer test, so
// cache files and saved stores never leak from one test into another.
#pragma once

#include "Classes/transfer/PinProvider.h"
#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/SettingsStore.h"

#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

class TransferTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        AppPaths::setDataDirectory(m_dir.path() + QStringLiteral("/data"));
        SettingsStore::resetStandard();
        setPin(QStringLiteral("1234"));
        PinProvider::setReader([pin = m_pin] { return std::optional<QString>(*pin); });
        Device::setIdiom(Device::Idiom::Pad);
    }
    void TearDown() override
    {
        SettingsStore::resetStandard();
        Device::setIdiom(Device::Idiom::Pad);
    }

    void setPin(const QString &pin) { *m_pin = pin; }
    QString tempPath() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    std::shared_ptr<QString> m_pin = std::make_shared<QString>();
};
