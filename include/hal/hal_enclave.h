/* Secure-enclave bridge (HAL_DEVICE_SGX): its information classes and
 * operations, and the entry points that the enclave service library
 * EnclaveService.dll exports for it.
 *
 * The bridge does no cryptography. HalInit for HAL_DEVICE_SGX loads the
 * library from the directory of the process's executable when the processor
 * is an Intel one that reports the enclave capability; on an AMD processor it
 * returns 1 without loading anything, on any other it returns 0. Once the
 * library is loaded (for the life of the process), HalQueryInformation and
 * HalControl for the type forward buffers and lengths to it and return 1 when
 * it reports more than 0 bytes through the returned length, which the bridge
 * sets to 0 before each call; before that, every query and control returns 0
 * and leaves the returned length as it was. */
#ifndef HAL_HAL_ENCLAVE_H
#define HAL_HAL_ENCLAVE_H

#include <hal/hal.h>

/* Information classes of HalQueryInformation for HAL_DEVICE_SGX: the buffer
 * holds the data, the returned length receives the length of its other form. */
typedef enum _ENCLAVE_INFORMATION_CLASS {
  ENCLAVE_ENCRYPT_LENGTH = 0, /* the length of the data's encrypted form */
  ENCLAVE_DECRYPT_LENGTH = 1  /* the length of the encrypted data's decrypted form */
} ENCLAVE_INFORMATION_CLASS;

/* Operations of HalControl for HAL_DEVICE_SGX: the input goes into the output,
 * the returned length receives the bytes produced. */
typedef enum _ENCLAVE_OPERATION { ENCLAVE_ENCRYPT = 0, ENCLAVE_DECRYPT = 1 } ENCLAVE_OPERATION;

/* The entry points of EnclaveService.dll. Each reports its output length
 * through its first argument; the bridge does not use their return values. */
typedef INT (*ENCLAVE_LENGTH_ENTRY)(ULONG *Length, const void *Input, ULONG InputLength);
typedef INT (*ENCLAVE_TRANSFORM_ENTRY)(ULONG *Length, const void *Input, ULONG InputLength,
                                       void *Output, ULONG OutputCapacity);

#define ENCLAVE_SERVICE_LIBRARY "EnclaveService.dll"
#define ENCLAVE_ENTRY_ENCRYPT "ecall_EncryptSgx_tcapi"                 /* TRANSFORM */
#define ENCLAVE_ENTRY_DECRYPT "ecall_DecryptSgx_tcapi"                 /* TRANSFORM */
#define ENCLAVE_ENTRY_ENCRYPTED_LENGTH "ecall_GetEncryptDataLen_tcapi" /* LENGTH */
#define ENCLAVE_ENTRY_DECRYPTED_LENGTH "ecall_GetDecryptTxtLen_tcapi"  /* LENGTH */

#endif
