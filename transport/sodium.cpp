#include "transport/sodium.h"

#include <QDebug>

#include <sodium.h>

#include <utility>

CryptoLibrary &CryptoLibrary::instance()
{
    static CryptoLibrary library([] { return sodium_init(); });
    return library;
}

CryptoLibrary::CryptoLibrary(InitFunction init) : m_init(std::move(init)) {}

bool CryptoLibrary::load()
{
    if (m_loaded)
        return true;
    // 1 means an earlier initialisation in this process, which is just as good.
    if (m_init() < 0) {
        qWarning() << "[Sodium] Init failed!";
        return false;
    }
    m_loaded = true;
    qDebug() << "[Sodium] Linux mode - using system libsodium";
    return true;
}
