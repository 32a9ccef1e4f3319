#!/usr/bin/env python3
"""Seeds for the URL encoder: every byte value, the reserved characters,
query texts and UTF-8 from Python's codec."""
from seeds_common import args, saver, write_dict

out, dictionary = args()
save = saver(out)
save('all-bytes', bytes(range(256)))
save('reserved', b'"#%\'+<>[\\]^{|}~ \x1f\x1e\x7f')
save('query', b'name=x&y=/z?a=b;c=@:$!*(),-._`')
save('utf8', '\ud55c\uae00 caf\u00e9 \U0001F600'.encode('utf-8'))
write_dict(dictionary, [b'%', b'%25', b'+', b'~'])
