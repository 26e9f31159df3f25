'use strict';
// The console in a browser: the terminal shows what the server sends (UTF-8, binary frames),
// what is typed goes back as text frames; text frames from the server tell the page its role
// and whether the console is there. The server decides what typing does: the page only says.
(function () {
    const look = document.body.dataset;
    const stateLine = document.getElementById('state');
    // The window's font first, then fixed-pitch fonts, with a CJK one for Chinese text.
    const fonts = [look.font, 'DejaVu Sans Mono', 'Liberation Mono', 'Consolas',
                   'WenQuanYi Micro Hei Mono', 'WenQuanYi Micro Hei', 'Noto Sans Mono CJK SC',
                   'SimSun', 'monospace'];
    const terminal = new Terminal({
        cols: 80, rows: 25, scrollback: 5000, cursorBlink: true,
        fontFamily: fonts.map((f) => JSON.stringify(f)).join(', '),
        theme: { background: look.background, foreground: look.foreground, cursor: look.foreground },
    });
    terminal.open(document.getElementById('terminal'));
    terminal.focus();

    const roleTexts = {
        login: 'Connected: type the password and press Enter.',
        writer: 'Connected: what you type goes to the console.',
        watcher: 'Read-only: you are watching; what you type goes nowhere.',
        readonly: 'Read-only: this server lets no client type.',
    };
    let state = 'connecting';
    let consoleAway = false;
    let closedText = '';

    function show() {
        let text = state === 'connecting' ? 'Connecting…' : (roleTexts[state] || closedText);
        if (consoleAway && roleTexts[state])
            text += ' The console is gone; waiting for it to come back…';
        stateLine.textContent = text;
        stateLine.dataset.state = state;
        stateLine.classList.toggle('away', consoleAway);
    }

    const socket = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws');
    socket.binaryType = 'arraybuffer';
    socket.onmessage = (event) => {
        if (typeof event.data !== 'string') {
            terminal.write(new Uint8Array(event.data));
            return;
        }
        const note = JSON.parse(event.data);
        if (note.role)
            state = note.role;
        if (note.console)
            consoleAway = note.console === 'away';
        show();
    };
    socket.onclose = (event) => {
        const refused = event.code === 1008;   // policy: the server would not take this session
        state = refused ? 'refused' : 'closed';
        closedText = refused ? 'Refused: the server has no room for another client (or does not let you in).'
                             : 'Disconnected' + (event.reason ? ': ' + event.reason + '.' : '.');
        show();
    };
    terminal.onData((typed) => {
        if (socket.readyState === WebSocket.OPEN)
            socket.send(typed);
    });
    show();
})();
