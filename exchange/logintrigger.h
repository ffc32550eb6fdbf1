#pragma once

// Every 2 s: takes the web UI's login trigger ("login-cred.json" in the
// exchange directory), stores the credentials and logs in with them, on the
// existing control connection or on a new one.
void pollLoginTrigger();
