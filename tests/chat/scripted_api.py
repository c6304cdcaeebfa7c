# The scripted Messages API that write_turn.jsonl was recorded against: the first turn streams a
# thinking block, text and a Write tool_use; the turn after the tool result streams "Done.".
# Usage: scripted_api.py PORT LOG_FILE TARGET_DIR
# PORT 0 takes a free port and prints it on a line of its own once the server listens. Each request
# is logged with the API key it carried.
import json, sys, http.server, threading

LOG = open(sys.argv[2], 'a')

def sse(events):
    out = b''
    for e in events:
        out += b'event: ' + e['type'].encode() + b'\ndata: ' + json.dumps(e).encode() + b'\n\n'
    return out

# Each tool use of a conversation has an id of its own: the first is toolu_01.
tool_uses = [0]
answered = set()

def message(model, blocks, stop):
    ev = [{"type": "message_start", "message": {"id": "msg_1", "type": "message", "role": "assistant",
           "model": model, "content": [], "stop_reason": None, "stop_sequence": None,
           "usage": {"input_tokens": 12, "cache_creation_input_tokens": 0, "cache_read_input_tokens": 0, "output_tokens": 1}}}]
    for i, b in enumerate(blocks):
        kind = b[0]
        if kind == 'text':
            ev.append({"type": "content_block_start", "index": i, "content_block": {"type": "text", "text": ""}})
            for piece in b[1]:
                ev.append({"type": "content_block_delta", "index": i, "delta": {"type": "text_delta", "text": piece}})
        elif kind == 'thinking':
            ev.append({"type": "content_block_start", "index": i, "content_block": {"type": "thinking", "thinking": "", "signature": ""}})
            for piece in b[1]:
                ev.append({"type": "content_block_delta", "index": i, "delta": {"type": "thinking_delta", "thinking": piece}})
            ev.append({"type": "content_block_delta", "index": i, "delta": {"type": "signature_delta", "signature": "c2ln"}})
        elif kind == 'tool':
            tool_uses[0] += 1
            ev.append({"type": "content_block_start", "index": i, "content_block": {"type": "tool_use", "id": "toolu_%02d" % tool_uses[0], "name": b[1], "input": {}}})
            for piece in b[2]:
                ev.append({"type": "content_block_delta", "index": i, "delta": {"type": "input_json_delta", "partial_json": piece}})
        ev.append({"type": "content_block_stop", "index": i})
    ev.append({"type": "message_delta", "delta": {"stop_reason": stop, "stop_sequence": None}, "usage": {"output_tokens": 20}})
    ev.append({"type": "message_stop"})
    return ev

class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers.get('content-length', 0))) or b'{}')
        last_message = (body.get('messages') or [{}])[-1]
        LOG.write(self.path + ' key=' + str(self.headers.get('x-api-key')) + ' ' + json.dumps(body)[:300] +
                  ' last=' + json.dumps(last_message)[-2000:] + '\n'); LOG.flush()
        if not self.path.startswith('/v1/messages') or 'count_tokens' in self.path:
            self.send_response(200); self.send_header('content-type', 'application/json'); self.end_headers()
            self.wfile.write(b'{"input_tokens":12}'); return
        model = body.get('model', 'm')
        msgs = body.get('messages', [])
        last = msgs[-1] if msgs else {}
        content = last.get('content')
        # The agent may send a new prompt in the same message as the results of earlier tool uses:
        # only the first message with the result of the latest tool use is that tool's answer.
        latest = "toolu_%02d" % tool_uses[0]
        has_result = latest not in answered and isinstance(content, list) and any(
            isinstance(c, dict) and c.get('type') == 'tool_result' and c.get('tool_use_id') == latest
            for c in content)
        if has_result:
            answered.add(latest)
        tools = [t.get('name') for t in body.get('tools', [])]
        target = sys.argv[3]
        if 'Write' in tools and not has_result:
            blocks = [('thinking', ['The user wants a file.\n', 'I will write it.']),
                      ('text', ['Writing ', 'notes.txt.']),
                      ('tool', 'Write', ['{"file_path": "' + target + '/no', 'tes.txt", "content": "hi\\n"}'])]
            stop = 'tool_use'
        elif has_result:
            blocks = [('text', ['Done', '.'])]
            stop = 'end_turn'
        else:
            blocks = [('text', ['ok'])]
            stop = 'end_turn'
        ev = message(model, blocks, stop)
        if body.get('stream'):
            self.send_response(200); self.send_header('content-type', 'text/event-stream'); self.end_headers()
            self.wfile.write(sse(ev))
        else:
            self.send_response(200); self.send_header('content-type', 'application/json'); self.end_headers()
            self.wfile.write(json.dumps({"id": "msg_2", "type": "message", "role": "assistant", "model": model,
                "content": [{"type": "text", "text": "ok"}], "stop_reason": "end_turn", "stop_sequence": None,
                "usage": {"input_tokens": 1, "output_tokens": 1}}).encode())

srv = http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), H)
print(srv.server_address[1], flush=True)
srv.serve_forever()
