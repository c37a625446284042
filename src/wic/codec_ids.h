// The identity of the KZX imaging codec: the GUIDs it is registered and
// found by, and the names it shows. The codec and its test client share
// them, so a client can tell that Windows handed a file to this codec.
#pragma once

#include <windows.h>

// Fixed once and never changed: installed registrations and programs that
// ask for the codec by name rely on them.
// {7641c11e-0b5f-4232-aa8e-daba6870c1fe}
DEFINE_GUID(CLSID_PelkoKzxDecoder, 0x7641c11e, 0x0b5f, 0x4232, 0xaa, 0x8e, 0xda, 0xba, 0x68, 0x70,
            0xc1, 0xfe);
// {782794be-f2aa-4c0b-8fb8-26051716437a}
DEFINE_GUID(GUID_ContainerFormatKzx, 0x782794be, 0xf2aa, 0x4c0b, 0x8f, 0xb8, 0x26, 0x05, 0x17, 0x16,
            0x43, 0x7a);
// {d1760005-e313-4a9a-adc0-ddc02072e245}
DEFINE_GUID(GUID_VendorTessel, 0xd1760005, 0xe313, 0x4a9a, 0xad, 0xc0, 0xdd, 0xc0, 0x20, 0x72, 0xe2,
            0x45);

#define PELKO_WIC_FRIENDLY_NAME L"Pelko KZX Decoder"
#define PELKO_WIC_MIME_TYPE L"image/x-kzx"
#define PELKO_WIC_EXTENSION L".kzx"
