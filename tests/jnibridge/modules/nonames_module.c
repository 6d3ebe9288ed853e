/* A shared library that loads like a PKCS #11 module but exports none of the C_ names, so every
 * entry of the bridge's table stays empty. */
int zentarikon_test_module_without_cryptoki(void) { return 42; }
