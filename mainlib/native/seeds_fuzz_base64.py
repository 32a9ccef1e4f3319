#!/usr/bin/env python3
"""Seeds for the base64 target: texts from Python's encoder with each
padding, misplaced pads, characters outside the alphabet, partial groups."""
import base64
from seeds_common import args, saver, texts, write_dict

out, dictionary = args()
save = saver(out)
for name, data in texts().items():
    for cut in (0, 1, 2):
        text = base64.b64encode(data[:len(data) - cut] if cut else data)
        save('%s-%d.b64' % (name, cut), text)
save('pads.b64', b'QQ==QUI=QUJD')
save('middle-pad.b64', b'QU=DQUJD')
save('outside.b64', b'Q*J!\r\nQUJD-_~')
save('partial.b64', b'QUJDRA==\r\n')
save('short.b64', b'QUJ')
save('units.bin', '\U0001F600 \uac00 \u00e9 A'.encode('utf-16-le') + b'\x00\xd8\x00\xdc')
write_dict(dictionary, [b'=', b'==', b'\r\n', b'+/', b'-_'])
