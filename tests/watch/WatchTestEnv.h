#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>
#include <map>
#include <optional>
#include <ostream>
#include <string>

// Readable failure messages for Qt's text types.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray &bytes, std::ostream *os)
{
    *os << '"' << bytes.toStdString() << '"';
}

namespace dirvane::test {

// Points HOME and the XDG base folders at a fresh temporary home for one test, and puts the
// environment back afterwards: shell items and special folders read them on every use.
class TemporaryHome
{
public:
    TemporaryHome()
    {
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            m_saved[name] = qEnvironmentVariableIsSet(name)
                ? std::optional<QByteArray>(qgetenv(name))
                : std::nullopt;
        m_home = QFile::encodeName(QDir::cleanPath(m_dir.path()));
        qputenv("HOME", m_home);
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("XDG_CACHE_HOME");
    }
    ~TemporaryHome()
    {
        for (const auto &[name, value] : m_saved) {
            if (value)
                qputenv(name.c_str(), *value);
            else
                qunsetenv(name.c_str());
        }
    }
    TemporaryHome(const TemporaryHome &) = delete;
    TemporaryHome &operator=(const TemporaryHome &) = delete;

    const QByteArray &path() const { return m_home; }

    // Creates a folder below the home (with its parents) and returns its absolute path.
    QByteArray makeFolder(const QByteArray &relative) const
    {
        QDir().mkpath(QFile::decodeName(m_home + '/' + relative));
        return m_home + '/' + relative;
    }

    // Writes $HOME/.config/user-dirs.dirs with the given lines.
    void writeUserDirs(const QByteArray &content) const
    {
        makeFolder(".config");
        QFile file(QFile::decodeName(m_home + "/.config/user-dirs.dirs"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(content);
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_home;
    std::map<std::string, std::optional<QByteArray>> m_saved;
};

} // namespace dirvane::test
