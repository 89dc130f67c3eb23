#include "native/fingerprint_services.h"

#include "channel/system_channel.h"

namespace ombrel {

namespace sc = system_channel;
using channel::Value;

// A machine without a reader or a hardware key answers as the app expects of one.

void NoFingerprintServices::status(Done done)
{
    done(Value::Map{{QString::fromLatin1(sc::key::available), false},
                    {QString::fromLatin1(sc::key::error), sc::code::notAvailable}});
}

void NoFingerprintServices::authenticate(QString, Done done)
{
    done(Value::Map{{QString::fromLatin1(sc::key::error), sc::code::notAvailable}});
}

void NoFingerprintServices::wrap(QByteArray, Done done)
{
    done(Value());
}

void NoFingerprintServices::unwrap(Fields, Done done)
{
    done(Value::Map{{QString::fromLatin1(sc::key::error), sc::code::notAvailable}});
}

} // namespace ombrel
