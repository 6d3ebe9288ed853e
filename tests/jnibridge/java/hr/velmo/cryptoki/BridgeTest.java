package hr.velmo.cryptoki;

import java.io.IOException;
import java.lang.reflect.Method;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.IntSupplier;
import java.util.regex.Pattern;

/**
 * Drives libzentarikon.so from a real JVM, one scenario per run:
 *
 *   java -Dzentarikon.library=LIB -cp JAR hr.velmo.cryptoki.BridgeTest SCENARIO [ARGS]
 *
 *   services               version, enable switch, native memory, try-lock, log paths
 *   nonames MODULE         a module without any C_ name: every forwarded call is "not supported"
 *   probe MODULE           what the module receives: widening, narrowing, copy-back, log codes
 *   lengths MODULE         arrays shorter than their lengths or counts: answered by the bridge, never by the module
 *   pointers MODULE        pointers inside structure images and the native-memory services: only what the
 *                          bridge lent is reached, and the module never gets a function to call
 *   softhsm MODULE PKI     end to end against SoftHSM2 (SOFTHSM2_CONF in the environment)
 *
 * Each scenario checks the results and then the log file, record by record. Exit status: 0 passed,
 * 1 failed, 77 skipped (a tool or module is missing).
 */
public final class BridgeTest {
    static final int SKIPPED = 77;

    // PKCS #11 values used by the scenarios (from the standard).
    static final int CKR_PIN_INCORRECT = 0xA0;
    static final int CKR_BUFFER_TOO_SMALL = 0x150;
    static final int CKF_RW_SESSION = 0x2;
    static final int CKF_SERIAL_SESSION = 0x4;
    static final int CKF_TOKEN_INITIALIZED = 0x400;
    static final int CKU_USER = 1;
    static final long CKA_CLASS = 0x0;
    static final long CKA_LABEL = 0x3;
    static final long CKO_PRIVATE_KEY = 0x3;
    static final long CKM_RSA_PKCS = 0x1;

    // Native layouts on Linux x86_64: CK_ULONG and pointers are 8 bytes, natural alignment.
    static final int ULONG = 8;
    static final int ATTRIBUTE_SIZE = 24;   // type, pValue, ulValueLen
    static final int MECHANISM_SIZE = 24;   // mechanism, pParameter, ulParameterLen
    static final int SLOT_INFO_SIZE = 112;  // description[64], manufacturer[32], flags, 2 versions
    static final int TOKEN_INFO_SIZE = 208; // label[32] ... flags at 96 ... utcTime[16]
    static final int TOKEN_INFO_FLAGS = 96;
    static final int INIT_ARGS_SIZE = 48;    // four callbacks, flags, pReserved
    static final int INFO_SIZE = 88;         // version, manufacturerID[32], flags at 40, description, version
    static final int SESSION_INFO_SIZE = 32; // slotID, state, flags, ulDeviceError
    static final int CKF_OS_LOCKING_OK = 0x2;
    static final int CKS_RW_USER_FUNCTIONS = 3;
    static final int SLOT_INFO_FLAGS = 96;

    static final Pattern TIME_STAMP =
        Pattern.compile("(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                        + "\\d\\d \\d\\d:\\d\\d:\\d\\d \\d{4}");

    final CryptokiJNIImpl ck = new CryptokiJNIImpl();
    final Path work;
    int failures = 0;

    BridgeTest(Path work) { this.work = work; }

    public static void main(String[] args) throws Exception {
        if (args.length < 1) {
            System.err.println("usage: BridgeTest SCENARIO [ARGS]");
            System.exit(2);
        }
        Path work = Files.createTempDirectory("zentarikon-test");
        BridgeTest test = new BridgeTest(work);
        int status;
        try {
            switch (args[0]) {
                case "services": status = test.services(); break;
                case "nonames": status = test.nonames(Paths.get(args[1])); break;
                case "probe": status = test.probe(Paths.get(args[1])); break;
                case "lengths": status = test.lengths(Paths.get(args[1])); break;
                case "pointers": status = test.pointers(Paths.get(args[1])); break;
                case "softhsm": status = test.softhsm(Paths.get(args[1]), Paths.get(args[2])); break;
                default: throw new IllegalArgumentException("unknown scenario " + args[0]);
            }
        } finally {
            deleteTree(work);
        }
        if (status == SKIPPED) {
            System.out.println("SKIPPED");
        } else {
            System.out.println(test.failures == 0 ? "PASSED" : "FAILED (" + test.failures + ")");
        }
        System.exit(status == SKIPPED ? SKIPPED : (test.failures == 0 ? 0 : 1));
    }

    // ---- checks --------------------------------------------------------------------------------

    void check(boolean condition, String what) {
        if (!condition) {
            failures++;
            String where = "";
            for (StackTraceElement e : new Throwable().getStackTrace()) {
                if (!e.getMethodName().startsWith("check") && !e.getMethodName().startsWith("expect")) {
                    where = " (line " + e.getLineNumber() + ")";
                    break;
                }
            }
            System.out.println("FAIL: " + what + where);
        }
    }

    void checkEq(long expected, long actual, String what) {
        check(expected == actual, what + ": expected " + expected + " (0x" + Long.toHexString(expected) + "), got "
                                      + actual + " (0x" + Long.toHexString(actual) + ")");
    }

    /** The messages of a log file, after checking that it is made only of well-formed records. */
    List<String> readLog(Path log) throws IOException {
        String text = new String(Files.readAllBytes(log), StandardCharsets.ISO_8859_1);
        for (int i = 0; i < text.length(); i++) {
            if (text.charAt(i) == '\n') {
                check(i > 0 && text.charAt(i - 1) == '\r', "line end at " + i + " is CR LF");
            } else if (text.charAt(i) == '\r') {
                check(i + 1 < text.length() && text.charAt(i + 1) == '\n', "CR at " + i + " is followed by LF");
            }
        }
        check(text.endsWith("\r\n"), "the log ends with a line end");
        String[] lines = text.split("\r\n", -1);
        List<String> messages = new ArrayList<>();
        check(lines.length % 2 == 1, "the log is made of whole records");
        for (int i = 0; i + 1 < lines.length; i += 2) {
            check(TIME_STAMP.matcher(lines[i]).matches(), "time-stamp line: '" + lines[i] + "'");
            check(lines[i + 1].startsWith("> "), "record line begins with '> ': '" + lines[i + 1] + "'");
            messages.add(lines[i + 1].substring(Math.min(2, lines[i + 1].length())));
        }
        return messages;
    }

    /** Checks that the expected messages appear in this order starting at `from`; returns the index after the last. */
    int expectInOrder(List<String> messages, int from, String... expected) {
        int at = from;
        for (String e : expected) {
            int found = -1;
            for (int i = at; i < messages.size(); i++) {
                if (matches(e, messages.get(i))) {
                    found = i;
                    break;
                }
            }
            if (found < 0) {
                check(false, "log holds '" + e + "' after record " + at);
                System.out.println("  records from " + at + ": " + messages.subList(Math.min(at, messages.size()),
                                                                                     messages.size()));
                return at;
            }
            at = found + 1;
        }
        return at;
    }

    /** Checks that the records from `from` on are exactly the expected ones. */
    int expectNext(List<String> messages, int from, String... expected) {
        for (int i = 0; i < expected.length; i++) {
            int at = from + i;
            String actual = at < messages.size() ? messages.get(at) : "<end of log>";
            check(matches(expected[i], actual), "record " + at + ": expected '" + expected[i] + "', got '" + actual + "'");
        }
        return from + expected.length;
    }

    /** An expected text starting with "~" is a regular expression; otherwise it must match exactly. */
    static boolean matches(String expected, String actual) {
        if (expected.startsWith("~")) return Pattern.matches(expected.substring(1), actual);
        return expected.equals(actual);
    }

    static byte[] cText(String text) {
        byte[] raw = text.getBytes(StandardCharsets.ISO_8859_1);
        return Arrays.copyOf(raw, raw.length + 1);
    }

    static String hex16(long value) { return String.format("%016X", value); }

    /** The 45 forwarded functions in the bridge's order; the probe module numbers its call counts the same way. */
    static final List<String> FORWARDED = List.of(
        "C_Initialize", "C_Finalize", "C_GetInfo", "C_GetSlotList", "C_GetSlotInfo", "C_GetTokenInfo",
        "C_GetMechanismList", "C_GetMechanismInfo", "C_InitToken", "C_InitPIN", "C_SetPIN", "C_OpenSession",
        "C_CloseSession", "C_CloseAllSessions", "C_GetSessionInfo", "C_Login", "C_Logout", "C_CreateObject",
        "C_CopyObject", "C_DestroyObject", "C_GetObjectSize", "C_GetAttributeValue", "C_SetAttributeValue",
        "C_FindObjectsInit", "C_FindObjects", "C_FindObjectsFinal", "C_DecryptInit", "C_Decrypt",
        "C_DecryptUpdate", "C_DecryptFinal", "C_DigestInit", "C_Digest", "C_DigestUpdate", "C_DigestFinal",
        "C_SignInit", "C_Sign", "C_SignUpdate", "C_SignFinal", "C_VerifyInit", "C_Verify", "C_GenerateKey",
        "C_GenerateKeyPair", "C_UnwrapKey", "C_ResetToken", "C_UnlockPIN");

    /** The tag a forwarding method logs before calling the module. */
    static String tag(String function) {
        return function.equals("C_GetSlotList") ? "jdirect_C_GetSlotList 2" : "jdirect_" + function;
    }

    static void deleteTree(Path root) throws IOException {
        if (!Files.exists(root)) return;
        try (var walk = Files.walk(root)) {
            walk.sorted((a, b) -> b.compareTo(a)).forEach(p -> p.toFile().delete());
        }
    }

    // ---- scenario: the bridge's own services ------------------------------------------------------

    int services() throws Exception {
        Path log = work.resolve("services.log");
        checkEq(1, ck.jni_InitLog(cText(log.toString())), "InitLog");
        checkEq(9, ck.jni_GetLibVersion(), "GetLibVersion");
        checkEq(1, ck.jni_EnableZentarikon(-1), "EnableZentarikon(-1)");
        checkEq(1, ck.jni_EnableZentarikon(1), "EnableZentarikon(1)");

        // No module loaded yet: the forwarded call is refused by the bridge and answers 0.
        checkEq(0, ck.jni_C_Initialize(null), "C_Initialize without a module");

        // Native memory.
        checkEq(0, ck.jni_AllocMem(-1), "AllocMem(-1)");
        long empty = ck.jni_AllocMem(0);
        check(empty != 0, "AllocMem(0) gives a block");
        ck.jni_FreeMem(empty);

        long block = ck.jni_AllocMem(16);
        check(block != 0, "AllocMem(16) gives a block");
        ck.jni_SetMem(block, new byte[] {1, 2, 3, 4, 5, 6, 7, 8}, 4, 8);
        ck.jni_SetMem(block, new byte[] {9, 9, 9, 9, 42}, 0, 4);
        byte[] back = new byte[14];
        Arrays.fill(back, (byte) 0x55);
        ck.jni_GetMem(block, back, 0, 12);
        check(Arrays.equals(back, new byte[] {9, 9, 9, 9, 1, 2, 3, 4, 5, 6, 7, 8, 0x55, 0x55}),
              "SetMem/GetMem: offsets apply to the native block, the Java array is filled from its start: "
                  + Arrays.toString(back));
        byte[] tail = new byte[3];
        ck.jni_GetMem(block, tail, 9, 3);
        check(Arrays.equals(tail, new byte[] {6, 7, 8}), "GetMem with an offset: " + Arrays.toString(tail));

        ck.jni_SetMem(0, null, 0, 4);      // BAD DESTINATION, even though the source is null too
        ck.jni_SetMem(block, null, 0, 4);  // BAD SOURCE
        ck.jni_GetMem(0, null, 0, 4);      // BAD DESTINATION, even though the address is 0 too
        ck.jni_GetMem(0, back, 0, 4);      // BAD SOURCE
        ck.jni_SetMem(block, new byte[2], 0, 3);  // longer than the Java array: refused
        ck.jni_GetMem(block, new byte[2], 0, 3);
        ck.jni_FreeMem(block);
        ck.jni_FreeMem(0);

        // The try-lock.
        checkEq(1, ck.jni_Lock(), "first Lock");
        checkEq(0, ck.jni_Lock(), "second Lock");
        ck.jni_Unlock();
        checkEq(1, ck.jni_Lock(), "Lock after Unlock");
        ck.jni_Unlock();
        ck.jni_Unlock();  // releasing a free lock changes nothing
        checkEq(1, ck.jni_Lock(), "Lock after a second Unlock");
        ck.jni_Unlock();

        List<String> m = readLog(log);
        int at = expectNext(m, 0,
            "*** Started logging ***",
            "jdirect_GetLibVersion - version: 0000000000000009",
            "jdirect_EnableZentarikon enable: FFFFFFFFFFFFFFFF",
            "jdirect_EnableZentarikon enable: 0000000000000001",
            "jdirect_C_Initialize",
            "Cryptoki.............Function 'C_Initialize' not supported",
            "*** FAILED TO ALLOCATE MEMORY ***",
            "jdirect_FreeMem at address: " + hex16(empty),
            "*** BAD DESTINATION ADDRESS ***",
            "*** BAD SOURCE ADDRESS ***",
            "*** BAD DESTINATION ADDRESS ***",
            "*** BAD SOURCE ADDRESS ***",
            "*** BAD LENGTH ***",
            "*** BAD LENGTH ***",
            "jdirect_FreeMem at address: " + hex16(block),
            "jdirect_FreeMem at address: 0000000000000000",
            "*** NO BLOCK TO DEALLOCATE ***",
            "... LOCK ...",
            "...(locked)...",
            "... UNLOCK ...",
            "... LOCK ...",
            "... UNLOCK ...",
            "... UNLOCK ...",
            "... LOCK ...",
            "... UNLOCK ...");
        checkEq(m.size(), at, "no further records");

        lockRace();
        logPaths(log);
        return 0;
    }

    /** Many Java threads take the lock at the same moment: exactly one of them gets it, every round. */
    void lockRace() throws Exception {
        final int threads = 8;
        final int rounds = 200;
        for (int round = 0; round < rounds; round++) {
            AtomicInteger taken = new AtomicInteger();
            CyclicBarrier start = new CyclicBarrier(threads);
            Thread[] workers = new Thread[threads];
            for (int t = 0; t < threads; t++) {
                workers[t] = new Thread(() -> {
                    try {
                        start.await();
                    } catch (Exception e) {
                        return;
                    }
                    taken.addAndGet(ck.jni_Lock());
                });
                workers[t].start();
            }
            for (Thread w : workers) w.join();
            if (taken.get() != 1) {
                checkEq(1, taken.get(), "threads that took the lock in round " + round);
                break;
            }
            ck.jni_Unlock();
        }
    }

    /** Log paths of 259 and 260 characters, and a path array without its terminating zero. */
    void logPaths(Path firstLog) throws Exception {
        Path dir = work.resolve("p");
        StringBuilder deep = new StringBuilder(dir.toString());
        while (deep.length() < 230) deep.append("/").append("d".repeat(20));
        Files.createDirectories(Paths.get(deep.toString()));
        String prefix = deep.toString() + "/";
        String path259 = prefix + "x".repeat(259 - prefix.length());
        String path260 = prefix + "y".repeat(260 - prefix.length());
        checkEq(259, path259.length(), "length of the 259-character path");

        checkEq(0, ck.jni_InitLog(cText(path260)), "InitLog with 260 characters");
        check(!Files.exists(Paths.get(path260)), "no file is made for the refused path");
        ck.jni_GetLibVersion();  // still logged into the first file
        List<String> first = readLog(firstLog);
        checkEq(1, first.stream().filter(s -> s.equals("jdirect_GetLibVersion - version: 0000000000000009")).count() - 1,
                "the record after the refused path went to the earlier log");

        checkEq(1, ck.jni_InitLog(cText(path259)), "InitLog with 259 characters");
        ck.jni_GetLibVersion();
        List<String> second = readLog(Paths.get(path259));
        expectNext(second, 0, "*** Started logging ***", "jdirect_GetLibVersion - version: 0000000000000009");

        Path bare = work.resolve("bare.log");
        checkEq(1, ck.jni_InitLog(bare.toString().getBytes(StandardCharsets.ISO_8859_1)),
                "InitLog with a path array that lacks its zero byte");
        expectNext(readLog(bare), 0, "*** Started logging ***");
    }

    // ---- scenario: a module that exports none of the names -----------------------------------------

    int nonames(Path module) throws Exception {
        Path log = work.resolve("nonames.log");
        checkEq(1, ck.jni_InitLog(cText(log.toString())), "InitLog");
        String path = module.toString();
        checkEq(1, ck.jni_LoadPKCS(cText(path)), "LoadPKCS of a module without C_ names");

        // Every forwarding method, with null arrays and zero values.
        List<String> names = FORWARDED;
        IntSupplier[] calls = {
            () -> ck.jni_C_Initialize(null), () -> ck.jni_C_Finalize(null), () -> ck.jni_C_GetInfo(null),
            () -> ck.jni_C_GetSlotList(true, null, new int[1]), () -> ck.jni_C_GetSlotInfo(1, null),
            () -> ck.jni_C_GetTokenInfo(1, null), () -> ck.jni_C_GetMechanismList(1, null, new int[1]),
            () -> ck.jni_C_GetMechanismInfo(1, 1, null), () -> ck.jni_C_InitToken(1, null, 0, null),
            () -> ck.jni_C_InitPIN(1, null, 0), () -> ck.jni_C_SetPIN(1, null, 0, null, 0),
            () -> ck.jni_C_OpenSession(1, 6, null, 0, new int[1]), () -> ck.jni_C_CloseSession(1),
            () -> ck.jni_C_CloseAllSessions(1), () -> ck.jni_C_GetSessionInfo(1, null),
            () -> ck.jni_C_Login(1, 1, null, 0), () -> ck.jni_C_Logout(1),
            () -> ck.jni_C_CreateObject(1, null, 0, new int[1]), () -> ck.jni_C_CopyObject(1, 2, null, 0, new int[1]),
            () -> ck.jni_C_DestroyObject(1, 2), () -> ck.jni_C_GetObjectSize(1, 2, new int[1]),
            () -> ck.jni_C_GetAttributeValue(1, 2, null, 0), () -> ck.jni_C_SetAttributeValue(1, 2, null, 0),
            () -> ck.jni_C_FindObjectsInit(1, null, 0), () -> ck.jni_C_FindObjects(1, new int[1], 1, new int[1]),
            () -> ck.jni_C_FindObjectsFinal(1), () -> ck.jni_C_DecryptInit(1, null, 2),
            () -> ck.jni_C_Decrypt(1, null, 0, null, new int[1]), () -> ck.jni_C_DecryptUpdate(1, null, 0, null, new int[1]),
            () -> ck.jni_C_DecryptFinal(1, null, new int[1]), () -> ck.jni_C_DigestInit(1, null),
            () -> ck.jni_C_Digest(1, null, 0, null, new int[1]), () -> ck.jni_C_DigestUpdate(1, null, 0),
            () -> ck.jni_C_DigestFinal(1, null, new int[1]), () -> ck.jni_C_SignInit(1, null, 2),
            () -> ck.jni_C_Sign(1, null, 0, null, new int[1]), () -> ck.jni_C_SignUpdate(1, null, 0),
            () -> ck.jni_C_SignFinal(1, null, new int[1]), () -> ck.jni_C_VerifyInit(1, null, 2),
            () -> ck.jni_C_Verify(1, null, 0, null, 0), () -> ck.jni_C_GenerateKey(1, null, null, 0, new int[1]),
            () -> ck.jni_C_GenerateKeyPair(1, null, null, 0, null, 0, new int[1], new int[1]),
            () -> ck.jni_C_UnwrapKey(1, null, 2, null, 0, null, 0, new int[1]), () -> ck.jni_C_ResetToken(1),
            () -> ck.jni_C_UnlockPIN(1, null, 0, null, 0)};
        checkEq(45, names.size(), "forwarding methods listed");
        checkEq(names.size(), calls.length, "calls listed");
        for (int i = 0; i < calls.length; i++) checkEq(0, calls[i].getAsInt(), names.get(i) + " result");

        // Already loaded: the same path is skipped; the enable switch refuses before that check.
        checkEq(1, ck.jni_LoadPKCS(cText(path)), "LoadPKCS of the same path");
        checkEq(1, ck.jni_EnableZentarikon(0), "EnableZentarikon(0)");
        checkEq(0, ck.jni_LoadPKCS(cText(path)), "LoadPKCS of the loaded path while disabled");
        checkEq(0, ck.jni_LoadPKCS(cText(work.resolve("other.so").toString())), "LoadPKCS of another path while disabled");
        checkEq(1, ck.jni_EnableZentarikon(1), "EnableZentarikon(1)");
        checkEq(1, ck.jni_LoadPKCS(cText(path)), "LoadPKCS of the loaded path when enabled again");

        // The same file under a path that differs only in letter case is another path.
        Path lower = work.resolve("libnonames.so");
        Path upper = work.resolve("LIBNONAMES.so");
        Files.copy(module, lower, StandardCopyOption.REPLACE_EXISTING);
        Files.copy(module, upper, StandardCopyOption.REPLACE_EXISTING);
        checkEq(1, ck.jni_LoadPKCS(cText(lower.toString())), "LoadPKCS lower case");
        checkEq(1, ck.jni_LoadPKCS(cText(upper.toString())), "LoadPKCS upper case");

        List<String> m = readLog(log);
        int at = expectNext(m, 0,
            "*** Started logging ***",
            "jdirect_LoadPKCS",
            "Loading library: " + path,
            "Cryptoki.............Load",
            "Cryptoki.............Loading library '" + path + "'",
            "~Cryptoki\\.{13}Library loaded '[0-9A-F]{16}'",
            "Cryptoki.............Querying Proc Addresses...",
            "Cryptoki.............Functions loaded...");
        check(!m.get(at - 3).endsWith("'0000000000000000'"), "the loaded line shows the module handle");
        for (String name : names) {
            at = expectNext(m, at, tag(name), "Cryptoki.............Function '" + name + "' not supported");
        }
        at = expectNext(m, at,
            "jdirect_LoadPKCS",
            "jdirect_LoadPKCS: skipping, already loaded",
            "jdirect_EnableZentarikon enable: 0000000000000000",
            "jdirect_LoadPKCS",
            "~.*Not authorized.*",
            "jdirect_LoadPKCS",
            "~.*Not authorized.*",
            "jdirect_EnableZentarikon enable: 0000000000000001",
            "jdirect_LoadPKCS",
            "jdirect_LoadPKCS: skipping, already loaded",
            "jdirect_LoadPKCS",
            "Loading library: " + lower,
            "Cryptoki.............Load");
        at = expectInOrder(m, at,
            "Cryptoki.............Functions loaded...",
            "jdirect_LoadPKCS",
            "Loading library: " + upper,
            "Cryptoki.............Load",
            "Cryptoki.............Loading library '" + upper + "'",
            "~Cryptoki\\.{13}Library loaded '[0-9A-F]{16}'",
            "Cryptoki.............Querying Proc Addresses...",
            "Cryptoki.............Functions loaded...");
        checkEq(m.size(), at, "no further records");
        return 0;
    }

    // ---- scenario: what the module receives ---------------------------------------------------------

    int probe(Path module) throws Exception {
        Path log = work.resolve("probe.log");
        checkEq(1, ck.jni_InitLog(cText(log.toString())), "InitLog");
        String path = module.toString();
        checkEq(1, ck.jni_LoadPKCS(cText(path)), "LoadPKCS of the probe module");

        // C_CloseSession returns its handle: return codes and their log lines.
        final int highSlot = 0x9A123456;
        final int highSession = 0xFEDCBA98;
        checkEq(0x80000000, ck.jni_C_CloseSession(0x80000000), "CloseSession(0x80000000)");
        checkEq(0x80000001, ck.jni_C_CloseSession(0x80000001), "CloseSession(0x80000001)");
        checkEq(CKR_BUFFER_TOO_SMALL, ck.jni_C_CloseSession(CKR_BUFFER_TOO_SMALL), "CloseSession(0x150)");
        checkEq(CKR_PIN_INCORRECT, ck.jni_C_CloseSession(CKR_PIN_INCORRECT), "CloseSession(0xA0)");
        checkEq(0, ck.jni_C_CloseSession(0), "CloseSession(0)");
        checkEq(highSlot, ck.jni_C_ResetToken(highSlot), "ResetToken returns its zero-extended slot");

        // Slot list: count query, short list, full list; slot IDs above 0x7FFFFFFF survive both ways.
        int[] count = {0};
        checkEq(0, ck.jni_C_GetSlotList(false, null, count), "GetSlotList count query");
        checkEq(2, count[0], "slot count");
        int[] shortList = {-1};
        int[] shortCount = {1};
        checkEq(CKR_BUFFER_TOO_SMALL, ck.jni_C_GetSlotList(false, shortList, shortCount), "GetSlotList short list");
        checkEq(2, shortCount[0], "needed count after a short list");
        checkEq(-1, shortList[0], "short list left alone");
        int[] slots = new int[2];
        count[0] = 2;
        checkEq(0, ck.jni_C_GetSlotList(false, slots, count), "GetSlotList");
        checkEq(highSlot, slots[0], "first slot ID");
        checkEq(7, slots[1], "second slot ID");
        int[] present = {0, -3};
        int[] presentCount = {2};
        checkEq(0, ck.jni_C_GetSlotList(true, present, presentCount), "GetSlotList(tokenPresent)");
        checkEq(1, presentCount[0], "tokenPresent reaches the module as CK_TRUE");
        checkEq(-3, present[1], "an element the module did not write keeps its value");

        byte[] slotInfo = new byte[SLOT_INFO_SIZE];
        checkEq(0, ck.jni_C_GetSlotInfo(highSlot, slotInfo), "GetSlotInfo of the high slot");
        check(new String(slotInfo, 0, 64, StandardCharsets.ISO_8859_1).equals("probe slot" + " ".repeat(54)),
              "slot description from the structure image");
        checkEq(1, ByteBuffer.wrap(slotInfo).order(ByteOrder.LITTLE_ENDIAN).getLong(SLOT_INFO_FLAGS),
                "slot flags from the structure image");

        // OpenSession: the value in the callback's place never reaches the module.
        int[] session = {0};
        checkEq(0, ck.jni_C_OpenSession(highSlot, CKF_SERIAL_SESSION | CKF_RW_SESSION, cText("app"), 0x12345678L,
                                        session), "OpenSession with a non-zero notify value");
        checkEq(highSession, session[0], "session handle narrowed back to Java");

        // FindObjects: the temporary array has the Java array's length; unwritten elements come back as they were.
        int[] objects = {-5, -5, -5, -5, -5};
        int[] found = {0};
        checkEq(0, ck.jni_C_FindObjects(session[0], objects, 3, found), "FindObjects");
        checkEq(3, found[0], "objects found");
        check(Arrays.equals(objects, new int[] {0xF0000000, 0xF0000001, 0xF0000002, -5, -5}),
              "object handles: " + Arrays.toString(objects));

        checkEq(0, ck.jni_C_UnlockPIN(highSession, "old".getBytes(), 3, "new!".getBytes(), 4),
                "UnlockPIN hands over its five arguments");

        // A failed load after a good one: nothing of the released module stays callable, and its
        // path no longer counts as loaded.
        Path missing = work.resolve("missing-module.so");
        checkEq(0, ck.jni_LoadPKCS(cText(missing.toString())), "LoadPKCS of a missing module");
        checkEq(0, ck.jni_C_CloseSession(0x80000000), "CloseSession after the failed load");
        checkEq(1, ck.jni_LoadPKCS(cText(path)), "LoadPKCS of the probe module again");
        checkEq(0x150, ck.jni_C_CloseSession(0x150), "CloseSession after reloading");

        List<String> m = readLog(log);
        int at = expectInOrder(m, 0, "Cryptoki.............Functions loaded...");
        at = expectNext(m, at,
            "jdirect_C_CloseSession",
            "Cryptoki: Cryptoki... FAILED C_CloseSession => CKR_VENDOR_DEFINED (20000000000)",
            "jdirect_C_CloseSession",
            "Cryptoki: Cryptoki... FAILED C_CloseSession => 20000000001",
            "jdirect_C_CloseSession",
            "Cryptoki: Cryptoki... FAILED C_CloseSession => 520",
            "jdirect_C_CloseSession",
            "Cryptoki: Cryptoki... FAILED C_CloseSession => CKR_PIN_INCORRECT (240)",
            "jdirect_C_CloseSession",
            "Cryptoki............. C_CloseSession (Ok)",
            "jdirect_C_ResetToken",
            "Cryptoki: Cryptoki... FAILED C_ResetToken => " + Long.toOctalString(0x9A123456L),
            "jdirect_C_GetSlotList 2",
            "Cryptoki............. C_GetSlotList (Ok)",
            "jdirect_C_GetSlotList 2",
            "Cryptoki: Cryptoki... FAILED C_GetSlotList => 520",
            "jdirect_C_GetSlotList 2",
            "Cryptoki............. C_GetSlotList (Ok)",
            "jdirect_C_GetSlotList 2",
            "Cryptoki............. C_GetSlotList (Ok)",
            "jdirect_C_GetSlotInfo",
            "Cryptoki............. C_GetSlotInfo (Ok)",
            "jdirect_C_OpenSession",
            "Cryptoki............. C_OpenSession (Ok)",
            "jdirect_C_FindObjects",
            "Cryptoki............. C_FindObjects (Ok)",
            "jdirect_C_UnlockPIN",
            "Cryptoki............. C_UnlockPIN (Ok)",
            "jdirect_LoadPKCS",
            "Loading library: " + missing,
            "Cryptoki.............Load",
            "Cryptoki.............Loading library '" + missing + "'",
            "Cryptoki.............Failed to load library '0000000000000000'",
            "jdirect_C_CloseSession",
            "Cryptoki.............Function 'C_CloseSession' not supported",
            "jdirect_LoadPKCS",
            "Loading library: " + path);
        at = expectInOrder(m, at, "Cryptoki.............Functions loaded...", "jdirect_C_CloseSession",
                           "Cryptoki: Cryptoki... FAILED C_CloseSession => 520");
        checkEq(m.size(), at, "no further records");
        return 0;
    }

    // ---- scenario: arrays shorter than what the call lets the module touch ---------------------------

    static final int CKR_ARGUMENTS_BAD = 0x7;
    static final int MECHANISM_INFO_SIZE = 24;  // ulMinKeySize, ulMaxKeySize, flags
    static final int MECHANISM_TYPE_SIZE = 8;   // one entry of a mechanism list
    static final int TOKEN_LABEL_SIZE = 32;

    /**
     * One call of the lengths table. `refusal` is what the bridge's refusal line says after the
     * function's name, for a call it must answer itself; null for a call that fits, which the module
     * answers with CKR_OK.
     */
    record Row(String function, String refusal, IntSupplier call) {}

    static Row refused(String function, String refusal, IntSupplier call) { return new Row(function, refusal, call); }

    static Row fits(String function, IntSupplier call) { return new Row(function, null, call); }

    static byte[] bytes(int n) { return new byte[n]; }

    static int[] ints(int n) { return new int[n]; }

    /** An in/out count or length array holding `value`. */
    static int[] count(int value) { return new int[] {value}; }

    /** Array parameters of a forwarding method that no length applies to: the module never reads them. */
    static final Map<String, Integer> UNCHECKED_ARRAYS = Map.of("C_Finalize", 1, "C_OpenSession", 1);

    int lengths(Path module) throws Exception {
        Path log = work.resolve("lengths.log");
        checkEq(1, ck.jni_InitLog(cText(log.toString())), "InitLog");
        checkEq(1, ck.jni_LoadPKCS(cText(module.toString())), "LoadPKCS of the probe module");
        final int slot = 0x9A123456;
        final int s = 0xFEDCBA98;
        final int rw = CKF_SERIAL_SESSION | CKF_RW_SESSION;

        // For each method: every way of promising the module more than an array holds, then a call that
        // is exactly right, and where a null array asks for a length, that query with any count.
        Row[] rows = {
            refused("C_Initialize", "pInitArgs too short (47 of 48 bytes)",
                    () -> ck.jni_C_Initialize(bytes(INIT_ARGS_SIZE - 1))),
            fits("C_Initialize", () -> ck.jni_C_Initialize(bytes(INIT_ARGS_SIZE))),
            fits("C_Finalize", () -> ck.jni_C_Finalize(bytes(0))),

            refused("C_GetInfo", "pInfo too short (87 of 88 bytes)", () -> ck.jni_C_GetInfo(bytes(INFO_SIZE - 1))),
            fits("C_GetInfo", () -> ck.jni_C_GetInfo(bytes(INFO_SIZE))),

            refused("C_GetSlotList", "pulCount too short (0 of 1 elements)",
                    () -> ck.jni_C_GetSlotList(false, null, ints(0))),
            refused("C_GetSlotList", "pSlotList too short (1 of 10 elements)",
                    () -> ck.jni_C_GetSlotList(false, ints(1), count(10))),
            refused("C_GetSlotList", "pSlotList too short (2 of 4294967295 elements)",
                    () -> ck.jni_C_GetSlotList(false, ints(2), count(-1))),
            fits("C_GetSlotList", () -> ck.jni_C_GetSlotList(false, ints(2), count(2))),
            fits("C_GetSlotList", () -> ck.jni_C_GetSlotList(false, null, count(10))),

            refused("C_GetSlotInfo", "pInfo too short (111 of 112 bytes)",
                    () -> ck.jni_C_GetSlotInfo(slot, bytes(SLOT_INFO_SIZE - 1))),
            fits("C_GetSlotInfo", () -> ck.jni_C_GetSlotInfo(slot, bytes(SLOT_INFO_SIZE))),

            refused("C_GetTokenInfo", "pInfo too short (207 of 208 bytes)",
                    () -> ck.jni_C_GetTokenInfo(slot, bytes(TOKEN_INFO_SIZE - 1))),
            fits("C_GetTokenInfo", () -> ck.jni_C_GetTokenInfo(slot, bytes(TOKEN_INFO_SIZE))),

            refused("C_GetMechanismList", "pulCount too short (0 of 1 elements)",
                    () -> ck.jni_C_GetMechanismList(slot, null, ints(0))),
            refused("C_GetMechanismList", "pMechanismList too short (15 of 16 bytes)",
                    () -> ck.jni_C_GetMechanismList(slot, bytes(2 * MECHANISM_TYPE_SIZE - 1), count(2))),
            fits("C_GetMechanismList", () -> ck.jni_C_GetMechanismList(slot, bytes(2 * MECHANISM_TYPE_SIZE), count(2))),
            fits("C_GetMechanismList", () -> ck.jni_C_GetMechanismList(slot, null, count(99))),

            refused("C_GetMechanismInfo", "pInfo too short (23 of 24 bytes)",
                    () -> ck.jni_C_GetMechanismInfo(slot, 1, bytes(MECHANISM_INFO_SIZE - 1))),
            fits("C_GetMechanismInfo", () -> ck.jni_C_GetMechanismInfo(slot, 1, bytes(MECHANISM_INFO_SIZE))),

            refused("C_InitToken", "pPin too short (3 of 4 bytes)",
                    () -> ck.jni_C_InitToken(slot, bytes(3), 4, bytes(TOKEN_LABEL_SIZE))),
            refused("C_InitToken", "pLabel too short (31 of 32 bytes)",
                    () -> ck.jni_C_InitToken(slot, bytes(4), 4, bytes(TOKEN_LABEL_SIZE - 1))),
            fits("C_InitToken", () -> ck.jni_C_InitToken(slot, bytes(4), 4, bytes(TOKEN_LABEL_SIZE))),

            refused("C_InitPIN", "pPin too short (3 of 4 bytes)", () -> ck.jni_C_InitPIN(s, bytes(3), 4)),
            fits("C_InitPIN", () -> ck.jni_C_InitPIN(s, bytes(4), 4)),

            refused("C_SetPIN", "pOldPin too short (3 of 4 bytes)", () -> ck.jni_C_SetPIN(s, bytes(3), 4, bytes(5), 5)),
            refused("C_SetPIN", "pNewPin too short (4 of 5 bytes)", () -> ck.jni_C_SetPIN(s, bytes(4), 4, bytes(4), 5)),
            fits("C_SetPIN", () -> ck.jni_C_SetPIN(s, bytes(4), 4, bytes(5), 5)),

            refused("C_OpenSession", "phSession too short (0 of 1 elements)",
                    () -> ck.jni_C_OpenSession(slot, rw, cText("app"), 0, ints(0))),
            fits("C_OpenSession", () -> ck.jni_C_OpenSession(slot, rw, cText("app"), 0, ints(1))),

            refused("C_GetSessionInfo", "pInfo too short (31 of 32 bytes)",
                    () -> ck.jni_C_GetSessionInfo(s, bytes(SESSION_INFO_SIZE - 1))),
            fits("C_GetSessionInfo", () -> ck.jni_C_GetSessionInfo(s, bytes(SESSION_INFO_SIZE))),

            refused("C_Login", "pPin too short (3 of 4 bytes)", () -> ck.jni_C_Login(s, CKU_USER, bytes(3), 4)),
            refused("C_Login", "pPin too short (4 of 4294967295 bytes)",
                    () -> ck.jni_C_Login(s, CKU_USER, bytes(4), -1)),
            fits("C_Login", () -> ck.jni_C_Login(s, CKU_USER, bytes(4), 4)),

            refused("C_CreateObject", "pTemplate too short (47 of 48 bytes)",
                    () -> ck.jni_C_CreateObject(s, bytes(2 * ATTRIBUTE_SIZE - 1), 2, ints(1))),
            refused("C_CreateObject", "pTemplate too short (48 of 103079215080 bytes)",
                    () -> ck.jni_C_CreateObject(s, bytes(2 * ATTRIBUTE_SIZE), -1, ints(1))),
            refused("C_CreateObject", "phObject too short (0 of 1 elements)",
                    () -> ck.jni_C_CreateObject(s, bytes(2 * ATTRIBUTE_SIZE), 2, ints(0))),
            fits("C_CreateObject", () -> ck.jni_C_CreateObject(s, bytes(2 * ATTRIBUTE_SIZE), 2, ints(1))),

            refused("C_CopyObject", "pTemplate too short (47 of 48 bytes)",
                    () -> ck.jni_C_CopyObject(s, 5, bytes(2 * ATTRIBUTE_SIZE - 1), 2, ints(1))),
            refused("C_CopyObject", "phNewObject too short (0 of 1 elements)",
                    () -> ck.jni_C_CopyObject(s, 5, bytes(2 * ATTRIBUTE_SIZE), 2, ints(0))),
            fits("C_CopyObject", () -> ck.jni_C_CopyObject(s, 5, bytes(2 * ATTRIBUTE_SIZE), 2, ints(1))),

            refused("C_GetObjectSize", "pulSize too short (0 of 1 elements)",
                    () -> ck.jni_C_GetObjectSize(s, 5, ints(0))),
            fits("C_GetObjectSize", () -> ck.jni_C_GetObjectSize(s, 5, ints(1))),

            refused("C_GetAttributeValue", "pTemplate too short (47 of 48 bytes)",
                    () -> ck.jni_C_GetAttributeValue(s, 5, bytes(2 * ATTRIBUTE_SIZE - 1), 2)),
            fits("C_GetAttributeValue", () -> ck.jni_C_GetAttributeValue(s, 5, bytes(2 * ATTRIBUTE_SIZE), 2)),
            fits("C_GetAttributeValue", () -> ck.jni_C_GetAttributeValue(s, 5, null, 3)),

            refused("C_SetAttributeValue", "pTemplate too short (47 of 48 bytes)",
                    () -> ck.jni_C_SetAttributeValue(s, 5, bytes(2 * ATTRIBUTE_SIZE - 1), 2)),
            fits("C_SetAttributeValue", () -> ck.jni_C_SetAttributeValue(s, 5, bytes(2 * ATTRIBUTE_SIZE), 2)),

            refused("C_FindObjectsInit", "pTemplate too short (23 of 24 bytes)",
                    () -> ck.jni_C_FindObjectsInit(s, bytes(ATTRIBUTE_SIZE - 1), 1)),
            fits("C_FindObjectsInit", () -> ck.jni_C_FindObjectsInit(s, bytes(ATTRIBUTE_SIZE), 1)),

            refused("C_FindObjects", "phObject too short (1 of 10 elements)",
                    () -> ck.jni_C_FindObjects(s, ints(1), 10, ints(1))),
            refused("C_FindObjects", "pulObjectCount too short (0 of 1 elements)",
                    () -> ck.jni_C_FindObjects(s, ints(3), 3, ints(0))),
            fits("C_FindObjects", () -> ck.jni_C_FindObjects(s, ints(3), 3, ints(1))),

            refused("C_DecryptInit", "pMechanism too short (23 of 24 bytes)",
                    () -> ck.jni_C_DecryptInit(s, bytes(MECHANISM_SIZE - 1), 5)),
            fits("C_DecryptInit", () -> ck.jni_C_DecryptInit(s, bytes(MECHANISM_SIZE), 5)),

            refused("C_Decrypt", "pEncryptedData too short (15 of 16 bytes)",
                    () -> ck.jni_C_Decrypt(s, bytes(15), 16, bytes(16), count(16))),
            refused("C_Decrypt", "pulDataLen too short (0 of 1 elements)",
                    () -> ck.jni_C_Decrypt(s, bytes(16), 16, bytes(16), ints(0))),
            refused("C_Decrypt", "pData too short (15 of 16 bytes)",
                    () -> ck.jni_C_Decrypt(s, bytes(16), 16, bytes(15), count(16))),
            fits("C_Decrypt", () -> ck.jni_C_Decrypt(s, bytes(16), 16, bytes(16), count(16))),
            fits("C_Decrypt", () -> ck.jni_C_Decrypt(s, bytes(16), 16, null, count(9999))),

            refused("C_DecryptUpdate", "pEncryptedPart too short (15 of 16 bytes)",
                    () -> ck.jni_C_DecryptUpdate(s, bytes(15), 16, bytes(16), count(16))),
            refused("C_DecryptUpdate", "pulPartLen too short (0 of 1 elements)",
                    () -> ck.jni_C_DecryptUpdate(s, bytes(16), 16, bytes(16), ints(0))),
            refused("C_DecryptUpdate", "pPart too short (15 of 16 bytes)",
                    () -> ck.jni_C_DecryptUpdate(s, bytes(16), 16, bytes(15), count(16))),
            fits("C_DecryptUpdate", () -> ck.jni_C_DecryptUpdate(s, bytes(16), 16, bytes(16), count(16))),
            fits("C_DecryptUpdate", () -> ck.jni_C_DecryptUpdate(s, bytes(16), 16, null, count(9999))),

            refused("C_DecryptFinal", "pulLastPartLen too short (0 of 1 elements)",
                    () -> ck.jni_C_DecryptFinal(s, bytes(16), ints(0))),
            refused("C_DecryptFinal", "pLastPart too short (15 of 16 bytes)",
                    () -> ck.jni_C_DecryptFinal(s, bytes(15), count(16))),
            fits("C_DecryptFinal", () -> ck.jni_C_DecryptFinal(s, bytes(16), count(16))),
            fits("C_DecryptFinal", () -> ck.jni_C_DecryptFinal(s, null, count(9999))),

            refused("C_DigestInit", "pMechanism too short (23 of 24 bytes)",
                    () -> ck.jni_C_DigestInit(s, bytes(MECHANISM_SIZE - 1))),
            fits("C_DigestInit", () -> ck.jni_C_DigestInit(s, bytes(MECHANISM_SIZE))),

            refused("C_Digest", "pData too short (15 of 16 bytes)",
                    () -> ck.jni_C_Digest(s, bytes(15), 16, bytes(20), count(20))),
            refused("C_Digest", "pulDigestLen too short (0 of 1 elements)",
                    () -> ck.jni_C_Digest(s, bytes(16), 16, bytes(20), ints(0))),
            refused("C_Digest", "pDigest too short (19 of 20 bytes)",
                    () -> ck.jni_C_Digest(s, bytes(16), 16, bytes(19), count(20))),
            fits("C_Digest", () -> ck.jni_C_Digest(s, bytes(16), 16, bytes(20), count(20))),
            fits("C_Digest", () -> ck.jni_C_Digest(s, bytes(16), 16, null, count(9999))),

            refused("C_DigestUpdate", "pPart too short (15 of 16 bytes)",
                    () -> ck.jni_C_DigestUpdate(s, bytes(15), 16)),
            fits("C_DigestUpdate", () -> ck.jni_C_DigestUpdate(s, bytes(16), 16)),

            refused("C_DigestFinal", "pulDigestLen too short (0 of 1 elements)",
                    () -> ck.jni_C_DigestFinal(s, bytes(20), ints(0))),
            refused("C_DigestFinal", "pDigest too short (19 of 20 bytes)",
                    () -> ck.jni_C_DigestFinal(s, bytes(19), count(20))),
            fits("C_DigestFinal", () -> ck.jni_C_DigestFinal(s, bytes(20), count(20))),
            fits("C_DigestFinal", () -> ck.jni_C_DigestFinal(s, null, count(9999))),

            refused("C_SignInit", "pMechanism too short (23 of 24 bytes)",
                    () -> ck.jni_C_SignInit(s, bytes(MECHANISM_SIZE - 1), 5)),
            fits("C_SignInit", () -> ck.jni_C_SignInit(s, bytes(MECHANISM_SIZE), 5)),

            refused("C_Sign", "pData too short (34 of 35 bytes)",
                    () -> ck.jni_C_Sign(s, bytes(34), 35, bytes(256), count(256))),
            refused("C_Sign", "pulSignatureLen too short (0 of 1 elements)",
                    () -> ck.jni_C_Sign(s, bytes(35), 35, bytes(256), ints(0))),
            refused("C_Sign", "pSignature too short (255 of 256 bytes)",
                    () -> ck.jni_C_Sign(s, bytes(35), 35, bytes(255), count(256))),
            refused("C_Sign", "pSignature too short (256 of 4294967295 bytes)",
                    () -> ck.jni_C_Sign(s, bytes(35), 35, bytes(256), count(-1))),
            fits("C_Sign", () -> ck.jni_C_Sign(s, bytes(35), 35, bytes(256), count(256))),
            fits("C_Sign", () -> ck.jni_C_Sign(s, bytes(35), 35, null, count(-1))),

            refused("C_SignUpdate", "pPart too short (15 of 16 bytes)", () -> ck.jni_C_SignUpdate(s, bytes(15), 16)),
            fits("C_SignUpdate", () -> ck.jni_C_SignUpdate(s, bytes(16), 16)),

            refused("C_SignFinal", "pulSignatureLen too short (0 of 1 elements)",
                    () -> ck.jni_C_SignFinal(s, bytes(256), ints(0))),
            refused("C_SignFinal", "pSignature too short (255 of 256 bytes)",
                    () -> ck.jni_C_SignFinal(s, bytes(255), count(256))),
            fits("C_SignFinal", () -> ck.jni_C_SignFinal(s, bytes(256), count(256))),
            fits("C_SignFinal", () -> ck.jni_C_SignFinal(s, null, count(9999))),

            refused("C_VerifyInit", "pMechanism too short (23 of 24 bytes)",
                    () -> ck.jni_C_VerifyInit(s, bytes(MECHANISM_SIZE - 1), 5)),
            fits("C_VerifyInit", () -> ck.jni_C_VerifyInit(s, bytes(MECHANISM_SIZE), 5)),

            refused("C_Verify", "pData too short (34 of 35 bytes)",
                    () -> ck.jni_C_Verify(s, bytes(34), 35, bytes(256), 256)),
            refused("C_Verify", "pSignature too short (255 of 256 bytes)",
                    () -> ck.jni_C_Verify(s, bytes(35), 35, bytes(255), 256)),
            fits("C_Verify", () -> ck.jni_C_Verify(s, bytes(35), 35, bytes(256), 256)),

            refused("C_GenerateKey", "pMechanism too short (23 of 24 bytes)",
                    () -> ck.jni_C_GenerateKey(s, bytes(MECHANISM_SIZE - 1), bytes(ATTRIBUTE_SIZE), 1, ints(1))),
            refused("C_GenerateKey", "pTemplate too short (23 of 24 bytes)",
                    () -> ck.jni_C_GenerateKey(s, bytes(MECHANISM_SIZE), bytes(ATTRIBUTE_SIZE - 1), 1, ints(1))),
            refused("C_GenerateKey", "phKey too short (0 of 1 elements)",
                    () -> ck.jni_C_GenerateKey(s, bytes(MECHANISM_SIZE), bytes(ATTRIBUTE_SIZE), 1, ints(0))),
            fits("C_GenerateKey",
                 () -> ck.jni_C_GenerateKey(s, bytes(MECHANISM_SIZE), bytes(ATTRIBUTE_SIZE), 1, ints(1))),

            refused("C_GenerateKeyPair", "pMechanism too short (23 of 24 bytes)",
                    () -> ck.jni_C_GenerateKeyPair(s, bytes(MECHANISM_SIZE - 1),
                                                   bytes(24), 1, bytes(48), 2, ints(1), ints(1))),
            refused("C_GenerateKeyPair", "pPublicKeyTemplate too short (23 of 24 bytes)",
                    () -> ck.jni_C_GenerateKeyPair(s, bytes(MECHANISM_SIZE),
                                                   bytes(23), 1, bytes(48), 2, ints(1), ints(1))),
            refused("C_GenerateKeyPair", "pPrivateKeyTemplate too short (47 of 48 bytes)",
                    () -> ck.jni_C_GenerateKeyPair(s, bytes(MECHANISM_SIZE),
                                                   bytes(24), 1, bytes(47), 2, ints(1), ints(1))),
            refused("C_GenerateKeyPair", "phPublicKey too short (0 of 1 elements)",
                    () -> ck.jni_C_GenerateKeyPair(s, bytes(MECHANISM_SIZE),
                                                   bytes(24), 1, bytes(48), 2, ints(0), ints(1))),
            refused("C_GenerateKeyPair", "phPrivateKey too short (0 of 1 elements)",
                    () -> ck.jni_C_GenerateKeyPair(s, bytes(MECHANISM_SIZE),
                                                   bytes(24), 1, bytes(48), 2, ints(1), ints(0))),
            fits("C_GenerateKeyPair",
                 () -> ck.jni_C_GenerateKeyPair(s, bytes(MECHANISM_SIZE),
                                                bytes(24), 1, bytes(48), 2, ints(1), ints(1))),

            refused("C_UnwrapKey", "pMechanism too short (23 of 24 bytes)",
                    () -> ck.jni_C_UnwrapKey(s, bytes(MECHANISM_SIZE - 1), 5, bytes(256), 256, bytes(48), 2, ints(1))),
            refused("C_UnwrapKey", "pWrappedKey too short (255 of 256 bytes)",
                    () -> ck.jni_C_UnwrapKey(s, bytes(MECHANISM_SIZE), 5, bytes(255), 256, bytes(48), 2, ints(1))),
            refused("C_UnwrapKey", "pTemplate too short (47 of 48 bytes)",
                    () -> ck.jni_C_UnwrapKey(s, bytes(MECHANISM_SIZE), 5, bytes(256), 256, bytes(47), 2, ints(1))),
            refused("C_UnwrapKey", "phKey too short (0 of 1 elements)",
                    () -> ck.jni_C_UnwrapKey(s, bytes(MECHANISM_SIZE), 5, bytes(256), 256, bytes(48), 2, ints(0))),
            fits("C_UnwrapKey",
                 () -> ck.jni_C_UnwrapKey(s, bytes(MECHANISM_SIZE), 5, bytes(256), 256, bytes(48), 2, ints(1))),

            refused("C_UnlockPIN", "pPin too short (2 of 3 bytes)",
                    () -> ck.jni_C_UnlockPIN(s, "ol".getBytes(), 3, "new!".getBytes(), 4)),
            refused("C_UnlockPIN", "pNewPin too short (3 of 4 bytes)",
                    () -> ck.jni_C_UnlockPIN(s, "old".getBytes(), 3, "new".getBytes(), 4)),
            fits("C_UnlockPIN", () -> ck.jni_C_UnlockPIN(s, "old".getBytes(), 3, "new!".getBytes(), 4)),
        };
        checkTableCoversEveryArray(rows);

        for (Row row : rows) {
            int index = FORWARDED.indexOf(row.function());
            String what = row.function() + (row.refusal() == null ? " that fits" : " with " + row.refusal());
            long before = moduleCalls(index);
            int logBefore = readLog(log).size();
            int rv = row.call().getAsInt();
            List<String> logged = readLog(log);
            logged = logged.subList(Math.min(logBefore, logged.size()), logged.size());
            long called = moduleCalls(index) - before;
            if (row.refusal() != null) {
                checkEq(CKR_ARGUMENTS_BAD, rv, what + ": result");
                checkEq(0, called, what + ": calls reaching the module");
                String refusal = "Cryptoki.............Function '" + row.function() + "' refused: " + row.refusal();
                check(logged.equals(List.of(refusal)), what + ": one refusal line, got " + logged);
            } else {
                checkEq(0, rv, what + ": result");
                checkEq(1, called, what + ": calls reaching the module");
                check(logged.equals(List.of(tag(row.function()), "Cryptoki............. " + row.function() + " (Ok)")),
                      what + ": the call's usual lines, got " + logged);
            }
        }

        // A refused call hands nothing back: the arrays keep what Java put in them.
        int[] slotList = {-7};
        int[] slotCount = {10};
        checkEq(CKR_ARGUMENTS_BAD, ck.jni_C_GetSlotList(false, slotList, slotCount), "GetSlotList refused");
        check(slotList[0] == -7 && slotCount[0] == 10,
              "refused arrays untouched: " + Arrays.toString(slotList) + " " + Arrays.toString(slotCount));
        byte[] info = new byte[SLOT_INFO_SIZE - 1];
        Arrays.fill(info, (byte) 0x33);
        checkEq(CKR_ARGUMENTS_BAD, ck.jni_C_GetSlotInfo(slot, info), "GetSlotInfo refused");
        check(Arrays.equals(info, filled(SLOT_INFO_SIZE - 1, (byte) 0x33)), "refused structure image untouched");

        // The Java heap is whole: a collection walks it, and the bridge still answers.
        System.gc();
        int[] slots = new int[2];
        int[] present = {2};
        checkEq(0, ck.jni_C_GetSlotList(false, slots, present), "GetSlotList after the table");
        check(Arrays.equals(slots, new int[] {slot, 7}), "slot list after the table: " + Arrays.toString(slots));
        return 0;
    }

    /** How many calls the probe module has had of the n-th forwarded function. */
    long moduleCalls(int index) {
        check(index >= 0, "the table names a forwarded function");
        return ck.jni_C_CloseAllSessions(index) & 0xFFFFFFFFL;
    }

    static byte[] filled(int n, byte value) {
        byte[] out = new byte[n];
        Arrays.fill(out, value);
        return out;
    }

    /**
     * Every native method that takes an array has a row that fits, and a refusal for each array a
     * length applies to, so a method or an array left out of the table shows here.
     */
    void checkTableCoversEveryArray(Row[] rows) {
        int methods = 0;
        for (Method method : CryptokiJNIImpl.class.getDeclaredMethods()) {
            if (!method.getName().startsWith("jni_C_")) continue;
            String function = method.getName().substring("jni_".length());
            int arrays = 0;
            for (Class<?> type : method.getParameterTypes()) {
                if (type.isArray()) arrays++;
            }
            if (arrays == 0) continue;
            methods++;
            long fitting =
                Arrays.stream(rows).filter(r -> r.function().equals(function) && r.refusal() == null).count();
            long refusedArrays = Arrays.stream(rows)
                                     .filter(r -> r.function().equals(function) && r.refusal() != null)
                                     .map(r -> r.refusal().substring(0, r.refusal().indexOf(' ')))
                                     .distinct()
                                     .count();
            check(fitting >= 1, function + " has a row that fits");
            checkEq(arrays - UNCHECKED_ARRAYS.getOrDefault(function, 0), refusedArrays,
                    function + ": arrays with a refusal row");
        }
        checkEq(39, methods, "native methods that take an array");
    }

    // ---- scenario: pointers inside structure images, and the native blocks -----------------------

    static final long CKA_VALUE = 0x11;
    static final long CKA_UNWRAP_TEMPLATE = 0x40000212L;  // CKF_ARRAY_ATTRIBUTE | 0x212
    static final int NOT_A_CALL = Integer.MIN_VALUE;      // a row whose method returns nothing
    static final byte BLOCK_FILL = 0x11;
    static final byte NEIGHBOUR_FILL = 0x3C;
    static final byte MODULE_FILL = (byte) 0xA5;          // what the probe module writes
    static final int BLOCK_SIZE = 16;
    /** An address no allocator hands out: the first page is never mapped. */
    static final long NEVER_LENT = 0x800;

    /**
     * One row of the pointers table. `rc` is the expected result (NOT_A_CALL for the native-memory
     * services), `reaches` how many calls reach the module, `log` the records the call leaves, and
     * `block` what the 16-byte block holds afterwards (null: untouched).
     */
    record PointerRow(String what, int rc, int reaches, List<String> log, byte[] block, IntSupplier call) {}

    static byte[] attributes(long... typeValueLength) {
        ByteBuffer image = ByteBuffer.allocate(typeValueLength.length * 8).order(ByteOrder.LITTLE_ENDIAN);
        for (long v : typeValueLength) image.putLong(v);
        return image.array();
    }

    static byte[] mechanismImage(long type, long parameter, long length) { return attributes(type, parameter, length); }

    static byte[] initArgsImage(long create, long destroy, long lock, long unlock, long flags, long reserved) {
        return attributes(create, destroy, lock, unlock, flags, reserved);
    }

    static String pointerRefusal(String function, String field, long length, long address) {
        return "Cryptoki.............Function '" + function + "' refused: " + field + " outside the lent blocks ("
            + length + " bytes at " + hex16(address) + ")";
    }

    static List<String> reached(String function) {
        return List.of(tag(function), "Cryptoki............. " + function + " (Ok)");
    }

    static byte[] blockWith(int from, int to, byte value) {
        byte[] out = filled(BLOCK_SIZE, BLOCK_FILL);
        Arrays.fill(out, from, to, value);
        return out;
    }

    /** Calls the probe module has had, over all 45 forwarded functions. */
    long allModuleCalls() {
        long total = 0;
        for (int i = 0; i < FORWARDED.size(); i++) total += moduleCalls(i);
        return total;
    }

    int pointers(Path module) throws Exception {
        Path log = work.resolve("pointers.log");
        checkEq(1, ck.jni_InitLog(cText(log.toString())), "InitLog");
        checkEq(1, ck.jni_LoadPKCS(cText(module.toString())), "LoadPKCS of the probe module");
        final int s = 0xFEDCBA98;

        // The block the rows point into, and the one the heap put next to it, whose bytes must survive
        // every row. Every block is lent before the table runs, so no row finds its address lent again.
        final long block = ck.jni_AllocMem(BLOCK_SIZE);
        final long neighbour = ck.jni_AllocMem(BLOCK_SIZE);
        ck.jni_SetMem(neighbour, filled(BLOCK_SIZE, NEIGHBOUR_FILL), 0, BLOCK_SIZE);
        final long nestedBad = ck.jni_AllocMem(ATTRIBUTE_SIZE);
        ck.jni_SetMem(nestedBad, attributes(CKA_VALUE, block, BLOCK_SIZE + 16), 0, ATTRIBUTE_SIZE);
        final long nestedGood = ck.jni_AllocMem(ATTRIBUTE_SIZE);
        ck.jni_SetMem(nestedGood, attributes(CKA_VALUE, block, BLOCK_SIZE), 0, ATTRIBUTE_SIZE);
        final long twice = ck.jni_AllocMem(8);
        final long gone = ck.jni_AllocMem(BLOCK_SIZE);
        ck.jni_FreeMem(gone);
        final long callback = 0xDEAD0000L;
        final byte[] dest = new byte[9];

        PointerRow[] rows = {
            new PointerRow("a value past its block: 4096 bytes promised in 16", CKR_ARGUMENTS_BAD, 0,
                List.of(pointerRefusal("C_GetAttributeValue", "pTemplate[0].pValue", 4096, block)), null,
                () -> ck.jni_C_GetAttributeValue(s, 5, attributes(CKA_VALUE, block, 4096), 1)),
            new PointerRow("a value one byte past its block, in the second entry", CKR_ARGUMENTS_BAD, 0,
                List.of(pointerRefusal("C_GetAttributeValue", "pTemplate[1].pValue", 9, block + 8)), null,
                () -> ck.jni_C_GetAttributeValue(s, 5, attributes(CKA_CLASS, block, 8, CKA_VALUE, block + 8, 9), 2)),
            new PointerRow("a value at an address never lent", CKR_ARGUMENTS_BAD, 0,
                List.of(pointerRefusal("C_GetAttributeValue", "pTemplate[0].pValue", 4, NEVER_LENT)), null,
                () -> ck.jni_C_GetAttributeValue(s, 5, attributes(CKA_VALUE, NEVER_LENT, 4), 1)),
            new PointerRow("a value in a block freed already", CKR_ARGUMENTS_BAD, 0,
                List.of(pointerRefusal("C_CreateObject", "pTemplate[0].pValue", 4, gone)), null,
                () -> ck.jni_C_CreateObject(s, attributes(CKA_VALUE, gone, 4), 1, ints(1))),
            new PointerRow("a value that starts one byte before its block", CKR_ARGUMENTS_BAD, 0,
                List.of(pointerRefusal("C_FindObjectsInit", "pTemplate[0].pValue", 4, block - 1)), null,
                () -> ck.jni_C_FindObjectsInit(s, attributes(CKA_LABEL, block - 1, 4), 1)),
            new PointerRow("a value read one byte past its block", CKR_ARGUMENTS_BAD, 0,
                List.of(pointerRefusal("C_SetAttributeValue", "pTemplate[0].pValue", 17, block)), null,
                () -> ck.jni_C_SetAttributeValue(s, 5, attributes(CKA_VALUE, block, 17), 1)),
            new PointerRow("an interior offset that fits reaches the module, which writes only there", 0, 1,
                reached("C_GetAttributeValue"), blockWith(4, 16, MODULE_FILL),
                () -> ck.jni_C_GetAttributeValue(s, 5, attributes(CKA_VALUE, block + 4, 12), 1)),
            new PointerRow("a null value with any length is a length query", 0, 1, reached("C_GetAttributeValue"), null,
                () -> ck.jni_C_GetAttributeValue(s, 5, attributes(CKA_VALUE, 0, 4096), 1)),
            new PointerRow("an empty value at the block's end", 0, 1, reached("C_SetAttributeValue"), null,
                () -> ck.jni_C_SetAttributeValue(s, 5, attributes(CKA_VALUE, block + BLOCK_SIZE, 0), 1)),
            new PointerRow("the private-key template's value past its block", CKR_ARGUMENTS_BAD, 0,
                List.of(pointerRefusal("C_GenerateKeyPair", "pPrivateKeyTemplate[0].pValue", 16, block + 8)), null,
                () -> ck.jni_C_GenerateKeyPair(s, bytes(MECHANISM_SIZE), attributes(CKA_VALUE, block, 16), 1,
                                               attributes(CKA_VALUE, block + 8, 16), 1, ints(1), ints(1))),
            new PointerRow("a nested template's value past its block", CKR_ARGUMENTS_BAD, 0,
                List.of(pointerRefusal("C_UnwrapKey", "pTemplate[0].pValue[0].pValue", 32, block)), null,
                () -> ck.jni_C_UnwrapKey(s, bytes(MECHANISM_SIZE), 5, bytes(4), 4,
                                         attributes(CKA_UNWRAP_TEMPLATE, nestedBad, ATTRIBUTE_SIZE), 1, ints(1))),
            new PointerRow("a nested template that fits", 0, 1, reached("C_UnwrapKey"), null,
                () -> ck.jni_C_UnwrapKey(s, bytes(MECHANISM_SIZE), 5, bytes(4), 4,
                                         attributes(CKA_UNWRAP_TEMPLATE, nestedGood, ATTRIBUTE_SIZE), 1, ints(1))),
            new PointerRow("a mechanism parameter too long for its block", CKR_ARGUMENTS_BAD, 0,
                List.of(pointerRefusal("C_SignInit", "pMechanism.pParameter", 17, block)), null,
                () -> ck.jni_C_SignInit(s, mechanismImage(CKM_RSA_PKCS, block, 17), 5)),
            new PointerRow("a mechanism parameter at an address never lent", CKR_ARGUMENTS_BAD, 0,
                List.of(pointerRefusal("C_GenerateKey", "pMechanism.pParameter", 8, NEVER_LENT)), null,
                () -> ck.jni_C_GenerateKey(s, mechanismImage(CKM_RSA_PKCS, NEVER_LENT, 8), bytes(0), 0, ints(1))),
            new PointerRow("a mechanism parameter that fits", 0, 1, reached("C_SignInit"), null,
                () -> ck.jni_C_SignInit(s, mechanismImage(CKM_RSA_PKCS, block, BLOCK_SIZE), 5)),
            new PointerRow("GetMem past a block copies nothing", NOT_A_CALL, 0,
                List.of("*** BAD SOURCE ADDRESS ***"), null, () -> {
                    Arrays.fill(dest, (byte) 0x77);
                    ck.jni_GetMem(block, dest, 8, 9);
                    check(Arrays.equals(dest, filled(9, (byte) 0x77)), "GetMem past a block: the array is untouched");
                    return NOT_A_CALL;
                }),
            new PointerRow("GetMem from an interior address past the block", NOT_A_CALL, 0,
                List.of("*** BAD SOURCE ADDRESS ***"), null, () -> {
                    ck.jni_GetMem(block + 8, dest, 4, 5);
                    return NOT_A_CALL;
                }),
            new PointerRow("GetMem at an interior offset that fits", NOT_A_CALL, 0, List.of(), null, () -> {
                Arrays.fill(dest, (byte) 0x77);
                ck.jni_GetMem(block + 4, dest, 4, 8);
                check(Arrays.equals(dest, new byte[] {17, 17, 17, 17, 17, 17, 17, 17, 0x77}),
                      "GetMem inside its block: " + Arrays.toString(dest));
                return NOT_A_CALL;
            }),
            new PointerRow("SetMem past a block writes nothing", NOT_A_CALL, 0,
                List.of("*** BAD DESTINATION ADDRESS ***"), null, () -> {
                    ck.jni_SetMem(block, filled(BLOCK_SIZE + 1, (byte) 0x99), 0, BLOCK_SIZE + 1);
                    return NOT_A_CALL;
                }),
            new PointerRow("SetMem at an offset before the block", NOT_A_CALL, 0,
                List.of("*** BAD DESTINATION ADDRESS ***"), null, () -> {
                    ck.jni_SetMem(block, filled(1, (byte) 0x99), -1, 1);
                    return NOT_A_CALL;
                }),
            new PointerRow("SetMem at an address never lent", NOT_A_CALL, 0,
                List.of("*** BAD DESTINATION ADDRESS ***"), null, () -> {
                    ck.jni_SetMem(NEVER_LENT, filled(1, (byte) 0x99), 0, 1);
                    return NOT_A_CALL;
                }),
            new PointerRow("FreeMem twice frees once", NOT_A_CALL, 0,
                List.of("jdirect_FreeMem at address: " + hex16(twice), "jdirect_FreeMem at address: " + hex16(twice),
                        "*** NO BLOCK TO DEALLOCATE ***"), null, () -> {
                    ck.jni_FreeMem(twice);
                    ck.jni_FreeMem(twice);
                    return NOT_A_CALL;
                }),
            new PointerRow("FreeMem of an interior address frees nothing", NOT_A_CALL, 0,
                List.of("jdirect_FreeMem at address: " + hex16(block + 1), "*** NO BLOCK TO DEALLOCATE ***"), null,
                () -> {
                    ck.jni_FreeMem(block + 1);
                    return NOT_A_CALL;
                }),
            new PointerRow("initialisation arguments with a callback", CKR_ARGUMENTS_BAD, 0,
                List.of("Cryptoki.............Function 'C_Initialize' refused: pInitArgs.CreateMutex is not null ("
                        + hex16(callback) + ")"), null,
                () -> ck.jni_C_Initialize(initArgsImage(callback, 0, 0, 0, CKF_OS_LOCKING_OK, 0))),
            new PointerRow("initialisation arguments with an unlock callback only", CKR_ARGUMENTS_BAD, 0,
                List.of("Cryptoki.............Function 'C_Initialize' refused: pInitArgs.UnlockMutex is not null ("
                        + hex16(callback + 8) + ")"), null,
                () -> ck.jni_C_Initialize(initArgsImage(0, 0, 0, callback + 8, 0, 0))),
            new PointerRow("initialisation arguments with a reserved pointer", CKR_ARGUMENTS_BAD, 0,
                List.of("Cryptoki.............Function 'C_Initialize' refused: pInitArgs.pReserved is not null ("
                        + hex16(block) + ")"), null,
                () -> ck.jni_C_Initialize(initArgsImage(0, 0, 0, 0, CKF_OS_LOCKING_OK, block))),
            new PointerRow("initialisation arguments with flags only", 0, 1, reached("C_Initialize"), null,
                () -> ck.jni_C_Initialize(initArgsImage(0, 0, 0, 0, CKF_OS_LOCKING_OK, 0))),
        };

        byte[] neighbourBytes = new byte[BLOCK_SIZE];
        byte[] blockBytes = new byte[BLOCK_SIZE];
        for (PointerRow row : rows) {
            ck.jni_SetMem(block, filled(BLOCK_SIZE, BLOCK_FILL), 0, BLOCK_SIZE);
            long callsBefore = allModuleCalls();
            int logBefore = readLog(log).size();
            int rv = row.call().getAsInt();
            List<String> logged = readLog(log);
            logged = logged.subList(Math.min(logBefore, logged.size()), logged.size());
            long reached = allModuleCalls() - callsBefore;

            checkEq(row.rc(), rv, row.what() + ": result");
            checkEq(row.reaches(), reached, row.what() + ": calls reaching the module");
            check(logged.equals(row.log()), row.what() + ": log records " + logged + ", expected " + row.log());
            ck.jni_GetMem(neighbour, neighbourBytes, 0, BLOCK_SIZE);
            check(Arrays.equals(neighbourBytes, filled(BLOCK_SIZE, NEIGHBOUR_FILL)),
                  row.what() + ": the neighbour block is whole: " + Arrays.toString(neighbourBytes));
            ck.jni_GetMem(block, blockBytes, 0, BLOCK_SIZE);
            byte[] expected = row.block() != null ? row.block() : filled(BLOCK_SIZE, BLOCK_FILL);
            check(Arrays.equals(blockBytes, expected), row.what() + ": the block holds " + Arrays.toString(blockBytes));
        }

        // The virtual machine is whole: a collection walks its heap, the blocks go back, and the bridge
        // still answers.
        System.gc();
        for (long b : new long[] {block, neighbour, nestedBad, nestedGood}) ck.jni_FreeMem(b);
        byte[] sessionInfo = new byte[SESSION_INFO_SIZE];
        checkEq(0, ck.jni_C_GetSessionInfo(s, sessionInfo), "GetSessionInfo after the table");
        check(Arrays.equals(sessionInfo, filled(SESSION_INFO_SIZE, MODULE_FILL)), "session image after the table");
        return 0;
    }

    // ---- scenario: end to end with SoftHSM2 ------------------------------------------------------------

    static final String TOKEN_LABEL = "Pelorin Test Card";
    static final byte[] USER_PIN = "1234".getBytes(StandardCharsets.US_ASCII);
    static final byte[] SHA1_DIGEST_INFO_PREFIX = {
        0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};

    int softhsm(Path module, Path pki) throws Exception {
        if (!Files.exists(module)) {
            System.out.println("no SoftHSM2 module at " + module);
            return SKIPPED;
        }
        if (System.getenv("SOFTHSM2_CONF") == null) {
            System.out.println("SOFTHSM2_CONF is not set");
            return SKIPPED;
        }
        Path log = work.resolve("softhsm.log");
        checkEq(1, ck.jni_InitLog(cText(log.toString())), "InitLog");
        checkEq(1, ck.jni_LoadPKCS(cText(module.toString())), "LoadPKCS of SoftHSM2");
        // CK_C_INITIALIZE_ARGS image: no mutex callbacks, CKF_OS_LOCKING_OK, no reserved pointer.
        byte[] initArgs = ByteBuffer.allocate(INIT_ARGS_SIZE).order(ByteOrder.LITTLE_ENDIAN)
                              .putLong(0).putLong(0).putLong(0).putLong(0).putLong(CKF_OS_LOCKING_OK).putLong(0).array();
        checkEq(0, ck.jni_C_Initialize(initArgs), "C_Initialize with an argument image");
        byte[] libraryInfo = new byte[INFO_SIZE];
        checkEq(0, ck.jni_C_GetInfo(libraryInfo), "C_GetInfo");
        checkEq(2, libraryInfo[0], "cryptokiVersion.major from the CK_INFO image");
        check(new String(libraryInfo, 2, 32, StandardCharsets.US_ASCII).startsWith("SoftHSM"),
              "manufacturerID from the CK_INFO image");

        int[] count = {0};
        checkEq(0, ck.jni_C_GetSlotList(true, null, count), "GetSlotList count query");
        check(count[0] >= 1, "at least one slot with a token");
        int[] slots = new int[count[0]];
        checkEq(0, ck.jni_C_GetSlotList(true, slots, count), "GetSlotList");

        int slot = 0;
        boolean found = false;
        for (int i = 0; i < count[0] && !found; i++) {
            byte[] info = new byte[TOKEN_INFO_SIZE];
            checkEq(0, ck.jni_C_GetTokenInfo(slots[i], info), "GetTokenInfo");
            String label = new String(info, 0, 32, StandardCharsets.US_ASCII).trim();
            long flags = ByteBuffer.wrap(info).order(ByteOrder.LITTLE_ENDIAN).getLong(TOKEN_INFO_FLAGS);
            if (label.equals(TOKEN_LABEL)) {
                check((flags & CKF_TOKEN_INITIALIZED) != 0, "the token is initialised");
                slot = slots[i];
                found = true;
            }
        }
        check(found, "token '" + TOKEN_LABEL + "' found by its label");
        if (!found) return 0;

        int[] session = {0};
        checkEq(0, ck.jni_C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, null, 0, session), "OpenSession");
        checkEq(CKR_PIN_INCORRECT, ck.jni_C_Login(session[0], CKU_USER, "9999".getBytes(), 4), "Login with a wrong PIN");
        checkEq(0, ck.jni_C_Login(session[0], CKU_USER, USER_PIN, USER_PIN.length), "Login");
        byte[] sessionInfo = new byte[SESSION_INFO_SIZE];
        checkEq(0, ck.jni_C_GetSessionInfo(session[0], sessionInfo), "GetSessionInfo");
        ByteBuffer sessionImage = ByteBuffer.wrap(sessionInfo).order(ByteOrder.LITTLE_ENDIAN);
        checkEq(slot & 0xFFFFFFFFL, sessionImage.getLong(0), "slotID in the session image");
        checkEq(CKS_RW_USER_FUNCTIONS, sessionImage.getLong(8), "session state after login");

        // The template { CKA_CLASS = CKO_PRIVATE_KEY } with its value in a native block.
        long classValue = ck.jni_AllocMem(ULONG);
        check(classValue != 0, "AllocMem for the class value");
        ck.jni_SetMem(classValue, le64(CKO_PRIVATE_KEY), 0, ULONG);
        byte[] template = ByteBuffer.allocate(ATTRIBUTE_SIZE).order(ByteOrder.LITTLE_ENDIAN)
                              .putLong(CKA_CLASS).putLong(classValue).putLong(ULONG).array();
        checkEq(0, ck.jni_C_FindObjectsInit(session[0], template, 1), "FindObjectsInit");
        int[] objects = new int[10];
        int[] objectCount = {0};
        checkEq(0, ck.jni_C_FindObjects(session[0], objects, objects.length, objectCount), "FindObjects");
        checkEq(0, ck.jni_C_FindObjectsFinal(session[0]), "FindObjectsFinal");
        checkEq(1, objectCount[0], "private keys found");
        byte[] classBack = new byte[ULONG];
        ck.jni_GetMem(classValue, classBack, 0, ULONG);
        check(Arrays.equals(classBack, le64(CKO_PRIVATE_KEY)), "the native block still holds the class");
        ck.jni_FreeMem(classValue);
        int key = objects[0];

        // Sign the SHA-1 DigestInfo of a message: length query, a short buffer, then the signature.
        byte[] message = "Pelorin bridge test message\n".getBytes(StandardCharsets.US_ASCII);
        byte[] digestInfo = concat(SHA1_DIGEST_INFO_PREFIX, MessageDigest.getInstance("SHA-1").digest(message));
        byte[] mechanism = ByteBuffer.allocate(MECHANISM_SIZE).order(ByteOrder.LITTLE_ENDIAN)
                               .putLong(CKM_RSA_PKCS).putLong(0).putLong(0).array();
        checkEq(0, ck.jni_C_SignInit(session[0], mechanism, key), "SignInit");
        int[] signatureLength = {0};
        checkEq(0, ck.jni_C_Sign(session[0], digestInfo, digestInfo.length, null, signatureLength), "Sign length query");
        checkEq(256, signatureLength[0], "signature length of a 2048-bit key");
        int[] shortLength = {16};
        checkEq(CKR_BUFFER_TOO_SMALL, ck.jni_C_Sign(session[0], digestInfo, digestInfo.length, new byte[16], shortLength),
                "Sign into a short buffer");
        byte[] signature = new byte[signatureLength[0]];
        checkEq(0, ck.jni_C_Sign(session[0], digestInfo, digestInfo.length, signature, signatureLength), "Sign");
        checkEq(256, signatureLength[0], "signature length");

        checkEq(0, ck.jni_C_Logout(session[0]), "Logout");
        checkEq(0, ck.jni_C_CloseSession(session[0]), "CloseSession");
        checkEq(0, ck.jni_C_Finalize(null), "Finalize");

        // openssl, not we, says whether the signature is right.
        Path messageFile = work.resolve("message.txt");
        Path signatureFile = work.resolve("message.sig");
        Files.write(messageFile, message);
        Files.write(signatureFile, signature);
        String verify = run("openssl", "dgst", "-sha1", "-verify", pki.resolve("user.pub.pem").toString(),
                            "-signature", signatureFile.toString(), messageFile.toString());
        if (verify == null) {
            System.out.println("openssl is not available");
            return SKIPPED;
        }
        check(verify.trim().equals("Verified OK"), "openssl verifies the signature: " + verify.trim());

        List<String> m = readLog(log);
        expectNext(m, 0,
            "*** Started logging ***",
            "jdirect_LoadPKCS",
            "Loading library: " + module,
            "Cryptoki.............Load",
            "Cryptoki.............Loading library '" + module + "'",
            "~Cryptoki\\.{13}Library loaded '[0-9A-F]{16}'",
            "Cryptoki.............Querying Proc Addresses...",
            "Cryptoki.............Functions loaded...",
            "jdirect_C_Initialize",
            "Cryptoki............. C_Initialize (Ok)",
            "jdirect_C_GetInfo",
            "Cryptoki............. C_GetInfo (Ok)",
            "jdirect_C_GetSlotList 2",
            "Cryptoki............. C_GetSlotList (Ok)",
            "jdirect_C_GetSlotList 2",
            "Cryptoki............. C_GetSlotList (Ok)");
        expectInOrder(m, 0,
            "Cryptoki............. C_GetTokenInfo (Ok)",
            "jdirect_C_OpenSession",
            "Cryptoki............. C_OpenSession (Ok)",
            "jdirect_C_Login",
            "Cryptoki: Cryptoki... FAILED C_Login => CKR_PIN_INCORRECT (240)",
            "jdirect_C_Login",
            "Cryptoki............. C_Login (Ok)",
            "jdirect_C_GetSessionInfo",
            "Cryptoki............. C_GetSessionInfo (Ok)",
            "jdirect_C_FindObjectsInit",
            "Cryptoki............. C_FindObjectsInit (Ok)",
            "jdirect_C_FindObjects",
            "Cryptoki............. C_FindObjects (Ok)",
            "jdirect_C_FindObjectsFinal",
            "Cryptoki............. C_FindObjectsFinal (Ok)",
            "~jdirect_FreeMem at address: [0-9A-F]{16}",
            "jdirect_C_SignInit",
            "Cryptoki............. C_SignInit (Ok)",
            "jdirect_C_Sign",
            "Cryptoki............. C_Sign (Ok)",
            "jdirect_C_Sign",
            "Cryptoki: Cryptoki... FAILED C_Sign => 520",
            "jdirect_C_Sign",
            "Cryptoki............. C_Sign (Ok)",
            "jdirect_C_Logout",
            "Cryptoki............. C_Logout (Ok)",
            "jdirect_C_CloseSession",
            "Cryptoki............. C_CloseSession (Ok)",
            "jdirect_C_Finalize",
            "Cryptoki............. C_Finalize (Ok)");
        return 0;
    }

    static byte[] le64(long value) {
        return ByteBuffer.allocate(8).order(ByteOrder.LITTLE_ENDIAN).putLong(value).array();
    }

    static byte[] concat(byte[] a, byte[] b) {
        byte[] out = Arrays.copyOf(a, a.length + b.length);
        System.arraycopy(b, 0, out, a.length, b.length);
        return out;
    }

    /** Runs a program and returns its standard output, or null when it cannot be started. */
    static String run(String... command) throws Exception {
        ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true);
        Process process;
        try {
            process = builder.start();
        } catch (IOException e) {
            return null;
        }
        String output = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        process.waitFor();
        return output;
    }
}
