#pragma once

// The names of the system channel between the App library and the ombrel executable: its channel
// name, its methods, the keys of its maps, its error codes and its fixed texts. Both sides use these,
// so a name can only be spelled one way.
//
//   method                 called by  argument                       success value
//   copySecret             app        text                           integer: clipboard change count
//   clearSecret            app        integer: a change count        null (clears only if still current)
//   biometryStatus         app        null                           {available, domainState?, error?}
//   authenticateBiometric  app        text: prompt reason            {ok, domainState?, error?}
//   touchWrap              app        bytes: the vault key           {enclaveKey, ephemeralPublicKey,
//                                                                     sealed} (texts), {error: code}
//                                                                     or null
//   touchUnwrap            app        {enclaveKey, ephemeralPublicKey, sealed, reason} (texts)
//                                                                    {key: bytes} or {error: code}
//   lock                   host       null                           null
//
// The host answers an argument of the wrong kind with the error code "bad_args" and one of the
// "Expected ..." messages below (null details), and an unknown method with "not implemented".
namespace ombrel::system_channel {

inline constexpr char kName[] = "tavo/system";

namespace method {
inline constexpr char copySecret[] = "copySecret";
inline constexpr char clearSecret[] = "clearSecret";
inline constexpr char biometryStatus[] = "biometryStatus";
inline constexpr char authenticateBiometric[] = "authenticateBiometric";
inline constexpr char touchWrap[] = "touchWrap";
inline constexpr char touchUnwrap[] = "touchUnwrap";
inline constexpr char lock[] = "lock";
} // namespace method

namespace key {
inline constexpr char available[] = "available";
inline constexpr char ok[] = "ok";
inline constexpr char domainState[] = "domainState";
inline constexpr char error[] = "error";
inline constexpr char key[] = "key";
inline constexpr char reason[] = "reason";
inline constexpr char enclaveKey[] = "enclaveKey";
inline constexpr char ephemeralPublicKey[] = "ephemeralPublicKey";
inline constexpr char sealed[] = "sealed";
} // namespace key

// Biometric error codes carried under "error".
namespace code {
inline constexpr char cancel[] = "cancel";              // the user, the program or the system cancelled
inline constexpr char fallback[] = "fallback";          // the user chose the fallback
inline constexpr char lockout[] = "lockout";            // locked after too many failed attempts
inline constexpr char notEnrolled[] = "not_enrolled";   // no fingerprint enrolled
inline constexpr char notAvailable[] = "not_available"; // no biometry now, or no host serving it
inline constexpr char failed[] = "failed";              // anything else, e.g. a wrong finger
inline constexpr char invalidated[] = "invalidated";    // the wrapped key can no longer be opened
inline constexpr char noKeyring[] = "no_keyring";       // touchWrap: no login keyring (Secret Service) answers
} // namespace code

// The error reply for an argument of the wrong kind, and its messages.
inline constexpr char kBadArgs[] = "bad_args";
namespace message {
inline constexpr char expectedString[] = "Expected a string";
inline constexpr char expectedInt[] = "Expected an int";
inline constexpr char expectedBytes[] = "Expected bytes";
inline constexpr char expectedMap[] = "Expected a map";
} // namespace message

// Prompt reasons: when Touch ID is switched on, and when the vault is opened (also the host's
// default when a call carries no reason).
inline constexpr char kEnableReason[] = "mengaktifkan sidik jari";
inline constexpr char kUnlockReason[] = "membuka vault";

} // namespace ombrel::system_channel
