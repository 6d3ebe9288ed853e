package hr.velmo.cryptoki;

/**
 * The native side of the Cryptoki bridge (libzentarikon.so). Every PKCS #11 structure travels as a
 * byte array holding its native image; every CK_ULONG-sized value as an int (a handle or slot ID
 * above 0x7FFFFFFF arrives as a negative int and is passed on unchanged); every CK_ULONG output
 * as an int[]. Forwarding methods return the module's CK_RV.
 *
 * The library is taken from the system property "zentarikon.library" (a full path) when set, and
 * from java.library.path otherwise.
 */
public class CryptokiJNIImpl {
    static {
        String path = System.getProperty("zentarikon.library");
        if (path != null && !path.isEmpty()) {
            System.load(path);
        } else {
            System.loadLibrary("zentarikon");
        }
    }

    // ---- services of the bridge itself ----
    public native int jni_GetLibVersion();
    public native int jni_EnableZentarikon(int enable);
    public native int jni_InitLog(byte[] path);
    public native int jni_LoadPKCS(byte[] path);
    public native long jni_AllocMem(int size);
    public native void jni_SetMem(long address, byte[] source, long offset, long length);
    public native void jni_GetMem(long address, byte[] destination, long offset, long length);
    public native void jni_FreeMem(long address);
    public native int jni_Lock();
    public native void jni_Unlock();

    // ---- forwarded PKCS #11 functions ----
    public native int jni_C_Initialize(byte[] pInitArgs);
    public native int jni_C_Finalize(byte[] pReserved);
    public native int jni_C_GetInfo(byte[] pInfo);
    public native int jni_C_GetSlotList(boolean tokenPresent, int[] pSlotList, int[] pulCount);
    public native int jni_C_GetSlotInfo(int slotID, byte[] pInfo);
    public native int jni_C_GetTokenInfo(int slotID, byte[] pInfo);
    public native int jni_C_GetMechanismList(int slotID, byte[] pMechanismList, int[] pulCount);
    public native int jni_C_GetMechanismInfo(int slotID, int type, byte[] pInfo);
    public native int jni_C_InitToken(int slotID, byte[] pPin, int ulPinLen, byte[] pLabel);
    public native int jni_C_InitPIN(int hSession, byte[] pPin, int ulPinLen);
    public native int jni_C_SetPIN(int hSession, byte[] pOldPin, int ulOldLen, byte[] pNewPin, int ulNewLen);
    /** notify is never read: the module never gets a notification callback. */
    public native int jni_C_OpenSession(int slotID, int flags, byte[] pApplication, long notify, int[] phSession);
    public native int jni_C_CloseSession(int hSession);
    public native int jni_C_CloseAllSessions(int slotID);
    public native int jni_C_GetSessionInfo(int hSession, byte[] pInfo);
    public native int jni_C_Login(int hSession, int userType, byte[] pPin, int ulPinLen);
    public native int jni_C_Logout(int hSession);
    public native int jni_C_CreateObject(int hSession, byte[] pTemplate, int ulCount, int[] phObject);
    public native int jni_C_CopyObject(int hSession, int hObject, byte[] pTemplate, int ulCount, int[] phNewObject);
    public native int jni_C_DestroyObject(int hSession, int hObject);
    public native int jni_C_GetObjectSize(int hSession, int hObject, int[] pulSize);
    public native int jni_C_GetAttributeValue(int hSession, int hObject, byte[] pTemplate, int ulCount);
    public native int jni_C_SetAttributeValue(int hSession, int hObject, byte[] pTemplate, int ulCount);
    public native int jni_C_FindObjectsInit(int hSession, byte[] pTemplate, int ulCount);
    public native int jni_C_FindObjects(int hSession, int[] phObject, int ulMaxObjectCount, int[] pulObjectCount);
    public native int jni_C_FindObjectsFinal(int hSession);
    public native int jni_C_DecryptInit(int hSession, byte[] pMechanism, int hKey);
    public native int jni_C_Decrypt(int hSession, byte[] pEncryptedData, int ulEncryptedDataLen, byte[] pData,
                                    int[] pulDataLen);
    public native int jni_C_DecryptUpdate(int hSession, byte[] pEncryptedPart, int ulEncryptedPartLen, byte[] pPart,
                                          int[] pulPartLen);
    public native int jni_C_DecryptFinal(int hSession, byte[] pLastPart, int[] pulLastPartLen);
    public native int jni_C_DigestInit(int hSession, byte[] pMechanism);
    public native int jni_C_Digest(int hSession, byte[] pData, int ulDataLen, byte[] pDigest, int[] pulDigestLen);
    public native int jni_C_DigestUpdate(int hSession, byte[] pPart, int ulPartLen);
    public native int jni_C_DigestFinal(int hSession, byte[] pDigest, int[] pulDigestLen);
    public native int jni_C_SignInit(int hSession, byte[] pMechanism, int hKey);
    public native int jni_C_Sign(int hSession, byte[] pData, int ulDataLen, byte[] pSignature, int[] pulSignatureLen);
    public native int jni_C_SignUpdate(int hSession, byte[] pPart, int ulPartLen);
    public native int jni_C_SignFinal(int hSession, byte[] pSignature, int[] pulSignatureLen);
    public native int jni_C_VerifyInit(int hSession, byte[] pMechanism, int hKey);
    public native int jni_C_Verify(int hSession, byte[] pData, int ulDataLen, byte[] pSignature, int ulSignatureLen);
    public native int jni_C_GenerateKey(int hSession, byte[] pMechanism, byte[] pTemplate, int ulCount, int[] phKey);
    public native int jni_C_GenerateKeyPair(int hSession, byte[] pMechanism, byte[] pPublicKeyTemplate,
                                            int ulPublicKeyAttributeCount, byte[] pPrivateKeyTemplate,
                                            int ulPrivateKeyAttributeCount, int[] phPublicKey, int[] phPrivateKey);
    public native int jni_C_UnwrapKey(int hSession, byte[] pMechanism, int hUnwrappingKey, byte[] pWrappedKey,
                                      int ulWrappedKeyLen, byte[] pTemplate, int ulAttributeCount, int[] phKey);
    public native int jni_C_ResetToken(int slotID);
    public native int jni_C_UnlockPIN(int hSession, byte[] pPin, int ulPinLen, byte[] pNewPin, int ulNewPinLen);
}
