// A shared library that loads but exports no DllGetClassObject, for CO_E_ERRORINDLL.
extern "C" __attribute__((visibility("default"))) int SentrelTestNotAServer() { return 0; }
