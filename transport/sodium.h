#pragma once

#include <functional>

// The crypto library, initialised once per process on first use. A failed
// initialisation is retried by the next load().
class CryptoLibrary
{
public:
    using InitFunction = std::function<int()>;

    // The process-wide instance, using the library's own initialisation.
    static CryptoLibrary &instance();

    // A separate instance with its own initialisation call (tests).
    explicit CryptoLibrary(InitFunction init);

    // Initialises the library if not yet done; true once it is usable.
    bool load();
    bool loaded() const { return m_loaded; }

private:
    InitFunction m_init;
    bool m_loaded = false;
};
