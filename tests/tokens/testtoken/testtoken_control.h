/*
 * The control entry points of the test token module (libpelorin_testtoken.so), a PKCS #11 module
 * for tests: look them up with dlsym next to the C_ functions.
 *
 * Configuration. C_Initialize reads the file named by PELORIN_TESTTOKEN_CONFIG (or by the "config"
 * command) unless the module is already configured. Without a file the module has one empty slot.
 * The file holds "[slot ID]" sections (ID decimal or 0x hexadecimal; slots are listed in file
 * order) with "key = value" lines; '#' starts a comment line:
 *
 *   description = Pelorin Reader A        slot description (64 chars, blank-padded), default "Test Reader N"
 *   manufacturer = ...                    slot manufacturer (32 chars)
 *   token = present | absent | unrecognized   default present
 *   label = ... / token_manufacturer = ... / model = ... / serial = ...   token info texts
 *   flags = CKF_TOKEN_INITIALIZED CKF_USER_PIN_INITIALIZED ...   names or numbers, replacing the
 *                                         default CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED |
 *                                         CKF_TOKEN_INITIALIZED
 *   min_pin_len = 4 / max_pin_len = 8     defaults 4 and 8
 *   user_pin = 1234 / so_pin = 12345678
 *   pin_tries = 3                         wrong user PINs before the PIN locks; 0 (default) never
 *                                         locks. Counting sets CKF_USER_PIN_COUNT_LOW, then
 *                                         CKF_USER_PIN_FINAL_TRY, then CKF_USER_PIN_LOCKED; the
 *                                         right PIN clears COUNT_LOW and FINAL_TRY. Setting
 *                                         flags or pin_tries starts the count again.
 *   logged_in = yes                       the user is already logged in when the token is inserted
 *                                         (a middleware PIN cache): sessions open logged in
 *   certificate = FILE | ID | LABEL       an X.509 certificate object from a DER file; ID in hex
 *   private_key = FILE | ID | LABEL       an RSA private key (CKA_PRIVATE) from a "name=HEX" file
 *                                         (make_test_pki.sh's ID.rsa.txt)
 *   public_key = FILE | ID | LABEL        the public half of such a key
 * Relative FILEs are taken from the configuration file's folder. Objects are found in file order.
 *
 * Behaviour worth knowing:
 *  - Private objects are seen only while the user is logged in.
 *  - With CKF_PROTECTED_AUTHENTICATION_PATH in the flags, C_Login with a null PIN logs the user in
 *    (the PIN typed on the reader's keypad).
 *  - CKM_RSA_PKCS sign (block type 1) and decrypt (block type 2) with the private key, through
 *    libvelmorsa.so; C_Decrypt may decrypt in place (output = input).
 *  - A removed token keeps the sessions opened on it, but every call on them gives
 *    CKR_DEVICE_REMOVED until they are closed; the user is logged out. New sessions need a token.
 *  - C_WaitForSlotEvent answers only its non-blocking form (CKF_DONT_BLOCK): one slot whose token
 *    came or went (remove, insert, or a "set SLOT token = ..." that changes it) a call, oldest
 *    first, else CKR_NO_EVENT.
 *  - Notifications go to every session of the slot that has a callback: CKN_TOKEN_REMOVED (4) on
 *    removal, CKN_TOKEN_PRESENT (3) on insertion.
 *
 * Commands of TestToken_Control (0 = done, -1 = refused; TestToken_LastError says why):
 *   reset                        back to the state of a freshly loaded module (not initialised, not
 *                                configured, no injected codes or lengths, counts zero); joins
 *                                threads
 *   config PATH                  use this configuration file instead of the environment's
 *   set SLOT KEY = VALUE         apply one configuration line to a slot, also while running
 *                                (a "certificate"/"private_key" line adds an object)
 *   remove SLOT [thread]         take the token out; notify from this thread or a new one
 *   remove SLOT at FUNCTION [N]  take it out just before the Nth call (default 1) of C_FUNCTION
 *                                from now, which then finds it gone; notify from a new thread
 *   insert SLOT [thread]         put it back
 *   notify SLOT EVENT [thread]   send any event value to the slot's sessions
 *   join                         wait until every notification thread has finished
 *   inject FUNCTION CODE [TIMES] [after N]
 *                                make C_xxx return CODE (doing nothing else) for the next TIMES calls
 *                                (every call when TIMES is left out); with "after N" the next N calls
 *                                still run as usual first
 *   uninject FUNCTION | all      stop injecting
 *   length FUNCTION N [TIMES]    C_Sign or C_Decrypt: the next TIMES length queries (output NULL;
 *                                every one when TIMES is left out) answer N instead of the real
 *                                length, with CKR_OK, and the operation stays active, as with a
 *                                module that announces more than it writes (a larger key, or
 *                                just carelessly). A buffer of the real length or more then
 *                                completes it; a smaller one gets CKR_BUFFER_TOO_SMALL
 *   counts reset                 set every call count to zero
 */
#ifndef PELORIN_TESTTOKEN_CONTROL_H
#define PELORIN_TESTTOKEN_CONTROL_H

#ifdef __cplusplus
extern "C" {
#endif

int TestToken_Control(const char *command);
/* How often C_xxx was called since the last reset (injected calls included). */
long TestToken_CallCount(const char *functionName);
/* The reason of the last refused command or failed configuration, or "". */
const char *TestToken_LastError(void);

typedef int (*TestToken_Control_Fn)(const char *command);
typedef long (*TestToken_CallCount_Fn)(const char *functionName);
typedef const char *(*TestToken_LastError_Fn)(void);

#ifdef __cplusplus
}
#endif

#endif /* PELORIN_TESTTOKEN_CONTROL_H */
