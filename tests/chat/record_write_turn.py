# Records write_turn.jsonl: the agent CLI's standard output for one turn that asks to write a file,
# with the editor's own stdin lines (initialize, the user message, the allow answer). Needs the
# agent CLI (npm @anthropic-ai/claude-code 2.1.351) and scripted_api.py listening on port 18642:
#   python3 scripted_api.py 18642 /tmp/rec/api.log /tmp/rec/work &
#   CLAUDE=path/to/claude REC=/tmp/rec python3 record_write_turn.py write_turn.jsonl
import json, os, subprocess, sys, threading, time
rec = os.environ.get('REC', '/tmp/rec')
work = rec + '/work'
os.makedirs(rec + '/home/.claude', exist_ok=True)
os.makedirs(work, exist_ok=True)
open(rec + '/home/.claude/settings.json', 'w').write('{"apiKeyHelper":"echo sk-test-key"}')
env = {k: v for k, v in os.environ.items() if not k.startswith('ANTHROPIC_')}
env.update(HOME=rec + '/home', ANTHROPIC_BASE_URL='http://127.0.0.1:18642', DISABLE_AUTOUPDATER='1',
           CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC='1', DISABLE_TELEMETRY='1')
argv = [os.environ.get('CLAUDE', 'claude'), '--print', '--input-format', 'stream-json', '--output-format', 'stream-json',
        '--include-partial-messages', '--verbose', '--permission-prompt-tool', 'stdio',
        '--setting-sources', 'user', '--model', 'claude-sonnet-4-5']
p = subprocess.Popen(argv, cwd=work, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
out = open(sys.argv[1], 'wb')
def send(line):
    p.stdin.write(line.encode() + b'\n'); p.stdin.flush()
send('{"type":"control_request","request_id":"ed-1","request":{"subtype":"initialize"}}')
send('{"type":"user","message":{"role":"user","content":"Write notes.txt"},"parent_tool_use_id":null}')
buf = b''
deadline = time.time() + 90
while time.time() < deadline:
    chunk = p.stdout.read1(4096)
    if not chunk: break
    out.write(chunk); out.flush()
    buf += chunk
    while b'\n' in buf:
        line, buf = buf.split(b'\n', 1)
        try: j = json.loads(line)
        except Exception: continue
        if j.get('type') == 'control_request' and j['request'].get('subtype') == 'can_use_tool':
            send(json.dumps({"type":"control_response","response":{"subtype":"success","request_id":j['request_id'],
                 "response":{"behavior":"allow","updatedInput":j['request']['input']}}}, separators=(',',':')))
        if j.get('type') == 'result':
            p.stdin.close()
p.wait(timeout=20)
print('exit', p.returncode)
