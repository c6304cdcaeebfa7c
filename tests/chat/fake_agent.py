#!/usr/bin/env python3
# A stand-in for the agent CLI that speaks its stream-JSON on stdin and stdout, for what the real
# one cannot be made to do on cue. FAKE_AGENT names the behaviour; FAKE_AGENT_LOG, when set, gets
# one JSON line with the argv, the environment and the working directory, then every stdin line.
# Output is written in pieces cut at random byte positions (seeded by FAKE_AGENT_SEED).
#   reply      init on "initialize"; each user message streams "Hello there." and a result
#   tool       each user message asks for Write (of out.txt in FAKE_AGENT_DIR); the answer is
#              echoed as the reply text, and an allowed write is made
#   question   each user message asks a question (AskUserQuestion); the answer is echoed
#   endless    each user message streams forever; "interrupt" ends the turn
#   deaf       as endless, but "interrupt" is acknowledged and the stream goes on
#   set_model  as reply; set_model requests are refused
#   numbers    as reply, with the usage, cost and context window that FAKE_AGENT_NUMBERS gives as
#              JSON: {"usage": {...}, "cost": n, "window": n}
#   crash      prints a line that is not JSON and exits 1 before any init
#   crash_turn init, then on the user message one delta, a line that is not JSON, exit 1
#   plain      reads stdin to its end, prints "echo: <bytes read>" and exits 0
import json, os, random, select, sys

mode = os.environ.get('FAKE_AGENT', 'reply')
log_path = os.environ.get('FAKE_AGENT_LOG')
rng = random.Random(int(os.environ.get('FAKE_AGENT_SEED', '1')))
out = sys.stdout.buffer


def log(record):
    if log_path:
        with open(log_path, 'a') as f:
            f.write(json.dumps(record) + '\n')


log({'argv': sys.argv, 'env': dict(os.environ), 'cwd': os.getcwd()})


def emit(obj):
    data = (json.dumps(obj, separators=(',', ':')) + '\n').encode()
    while data:
        n = rng.randint(1, max(1, len(data)))
        out.write(data[:n])
        out.flush()
        data = data[n:]


def raw(text):
    out.write(text.encode())
    out.flush()


def event(e):
    emit({'type': 'stream_event', 'event': e, 'parent_tool_use_id': None, 'session_id': 'fake-1'})


numbers = json.loads(os.environ.get('FAKE_AGENT_NUMBERS', '{}')) if mode == 'numbers' else {}


def text_turn(pieces, cost=0.01):
    usage = numbers.get('usage', {
        'input_tokens': 100, 'cache_creation_input_tokens': 0, 'cache_read_input_tokens': 0})
    event({'type': 'message_start', 'message': {'model': 'fake-model', 'usage': usage}})
    event({'type': 'content_block_start', 'index': 0, 'content_block': {'type': 'text', 'text': ''}})
    for p in pieces:
        event({'type': 'content_block_delta', 'index': 0, 'delta': {'type': 'text_delta', 'text': p}})
    event({'type': 'content_block_stop', 'index': 0})
    event({'type': 'message_stop'})
    result()


def result(cost=0.01):
    emit({'type': 'result', 'subtype': 'success', 'is_error': False, 'result': '', 'session_id': 'fake-1',
          'total_cost_usd': numbers.get('cost', cost), 'usage': {},
          'modelUsage': {'fake-model': {'contextWindow': numbers.get('window', 1000)}}})


if mode == 'crash':
    raw('fatal: no such model\n')
    sys.exit(1)

if mode == 'plain':
    data = sys.stdin.buffer.read()
    log({'stdin': data.decode('utf-8', 'replace')})
    raw('echo: ' + data.decode('utf-8', 'replace'))
    sys.exit(0)

class Lines:
    # stdin read by hand, so that a wait for the next line can time out.
    def __init__(self):
        self.buf = b''
        self.eof = False

    def next(self, timeout=None):
        while b'\n' not in self.buf and not self.eof:
            r, _, _ = select.select([0], [], [], timeout)
            if not r:
                return None
            chunk = os.read(0, 65536)
            if not chunk:
                self.eof = True
            self.buf += chunk
        if b'\n' in self.buf:
            line, self.buf = self.buf.split(b'\n', 1)
        elif self.buf:
            line, self.buf = self.buf, b''
        else:
            return ''
        text = line.decode('utf-8', 'replace')
        log({'stdin': text})
        return text + '\n'


stdin = Lines()
streaming = False
pending_tool = None
while True:
    line = stdin.next()
    if not line:
        break
    try:
        msg = json.loads(line)
    except ValueError:
        continue
    kind = msg.get('type')
    if kind == 'control_request':
        req = msg.get('request', {})
        sub = req.get('subtype')
        rid = msg.get('request_id')
        if sub == 'initialize':
            emit({'type': 'control_response', 'response': {'subtype': 'success', 'request_id': rid, 'response': {
                'models': [{'value': 'fake-model', 'displayName': 'Fake', 'description': 'a stand-in'}],
                'commands': [{'name': 'compact', 'description': 'compact it', 'argumentHint': ''}]}}})
            emit({'type': 'system', 'subtype': 'init', 'session_id': 'fake-1', 'model': 'fake-model',
                  'permissionMode': 'default', 'tools': ['Write'], 'cwd': os.getcwd()})
        elif sub == 'set_model' and mode == 'set_model':
            emit({'type': 'control_response', 'response': {'subtype': 'error', 'request_id': rid,
                                                           'error': 'unknown model'}})
        else:
            emit({'type': 'control_response', 'response': {'subtype': 'success', 'request_id': rid}})
    elif kind == 'control_response' and pending_tool:
        resp = msg.get('response', {}).get('response', {})
        pending_tool = None
        if resp.get('behavior') == 'allow':
            path = resp.get('updatedInput', {}).get('file_path')
            if path:
                with open(path, 'w') as f:
                    f.write(resp['updatedInput'].get('content', ''))
            text_turn(['Allowed.'])
        else:
            text_turn(['Refused: ', resp.get('message', '')])
    elif kind == 'user':
        if mode in ('reply', 'set_model', 'numbers'):
            text_turn(['Hello ', 'there.'])
        elif mode == 'tool':
            event({'type': 'message_start', 'message': {'model': 'fake-model', 'usage': {'input_tokens': 5}}})
            pending_tool = 'req-1'
            target = os.path.join(os.environ.get('FAKE_AGENT_DIR', os.getcwd()), 'out.txt')
            emit({'type': 'control_request', 'request_id': 'req-1', 'request': {
                'subtype': 'can_use_tool', 'tool_name': 'Write',
                'input': {'file_path': target, 'content': 'from the fake\n'}}})
        elif mode == 'question':
            event({'type': 'message_start', 'message': {'model': 'fake-model', 'usage': {'input_tokens': 5}}})
            pending_tool = 'req-q'
            emit({'type': 'control_request', 'request_id': 'req-q', 'request': {
                'subtype': 'can_use_tool', 'tool_name': 'AskUserQuestion',
                'input': {'questions': [{'question': 'Which colour?', 'header': 'Colour',
                                         'options': [{'label': 'red'}, {'label': 'blue'}]}]}}})
        elif mode == 'crash_turn':
            event({'type': 'content_block_start', 'index': 0, 'content_block': {'type': 'text', 'text': ''}})
            event({'type': 'content_block_delta', 'index': 0, 'delta': {'type': 'text_delta', 'text': 'Partial'}})
            raw('boom: the agent broke\n')
            sys.exit(1)
        elif mode in ('endless', 'deaf'):
            streaming = True
            event({'type': 'content_block_start', 'index': 0, 'content_block': {'type': 'text', 'text': ''}})
            # Streams until a line arrives; the deaf one acknowledges it and streams on.
            while streaming:
                event({'type': 'content_block_delta', 'index': 0, 'delta': {'type': 'text_delta', 'text': '.'}})
                l = stdin.next(0.05)
                if l is None:
                    continue
                if l == '':
                    sys.exit(0)
                try:
                    m = json.loads(l)
                except ValueError:
                    continue
                if m.get('type') == 'control_request':
                    emit({'type': 'control_response', 'response': {'subtype': 'success',
                                                                   'request_id': m.get('request_id')}})
                    if mode == 'endless' and m.get('request', {}).get('subtype') == 'interrupt':
                        streaming = False
                        event({'type': 'content_block_stop', 'index': 0})
                        event({'type': 'message_stop'})
                        result()
