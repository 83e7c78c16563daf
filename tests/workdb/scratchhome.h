#pragma once
// A fresh home for one test function: HOME and the XDG folders point below a temporary
// folder while it lives, so the data, downloads and pictures folders start empty and the
// test removes only the folder it made. The previous values come back afterwards.

#include <QByteArray>
#include <QTemporaryDir>
#include <QVector>

#include <utility>

class ScratchHome
{
public:
    ScratchHome()
    {
        const QString home = m_dir.path();
        set("HOME", home);
        set("XDG_DATA_HOME", home + "/.local/share");
        set("XDG_CONFIG_HOME", home + "/.config");
        set("XDG_CACHE_HOME", home + "/.cache");
        set("XDG_DOWNLOAD_DIR", QString());
        set("XDG_PICTURES_DIR", QString());
    }
    ~ScratchHome()
    {
        for (const auto& [name, value] : m_saved) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }

private:
    void set(const char* name, const QString& value)
    {
        m_saved.append({name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray()});
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value.toLocal8Bit());
    }

    QTemporaryDir m_dir;
    QVector<std::pair<const char*, QByteArray>> m_saved;
};
