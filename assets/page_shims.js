// Scripts de página das extensões do shell (diálogos, notificações, abridor de links).
// Eles pedem ao programa comandos que as regras de acesso não concedem a página alguma;
// o que sobra visível é: alert não mostra nada, confirm é rejeitado com a mensagem da
// regra de acesso, Notification fica "denied" e Ctrl/Shift-clique em link da mesma
// origem sem "_blank" é cancelado sem abrir nada.
(function () {
  'use strict';

  if (window.__pelvarPageShims) return;
  Object.defineProperty(window, '__pelvarPageShims', { value: true });

  var ignore = function () {};

  var send = function (command, args) {
    var ipc = window.__PELVAR_IPC__;
    if (ipc) return ipc.invoke(command, args || {});
    return Promise.reject('ponte do app indisponível');
  };

  // alert pede um diálogo nativo e volta na hora.
  window.alert = function (message) {
    send('plugin:dialog|message', { message: String(message === undefined ? '' : message) })
      .catch(ignore);
  };

  // confirm devolve uma promessa com a resposta do usuário.
  window.confirm = function (message) {
    return send('plugin:dialog|confirm', { message: String(message === undefined ? '' : message) });
  };

  // A tabela de acesso não concede a página alguma os comandos de notificação, então a
  // permissão já nasce recusada: nenhuma ida ao programa a cada carregamento de página.
  var permission = 'denied';

  var PelvarNotification = function (title, options) {
    if (!(this instanceof PelvarNotification)) {
      throw new TypeError("Failed to construct 'Notification': Please use the 'new' operator.");
    }
    options = options || {};
    this.title = String(title);
    this.body = options.body === undefined ? '' : String(options.body);
    this.onclick = null;
    this.onclose = null;
    this.onerror = null;
    this.onshow = null;
    send('plugin:notification|notify', { title: this.title, body: this.body }).catch(ignore);
  };
  PelvarNotification.prototype.close = ignore;
  PelvarNotification.prototype.addEventListener = ignore;
  PelvarNotification.prototype.removeEventListener = ignore;
  Object.defineProperty(PelvarNotification, 'permission', {
    get: function () {
      return permission;
    },
    configurable: true
  });
  PelvarNotification.requestPermission = function (callback) {
    var asked = send('plugin:notification|request_permission').then(
      function (answer) {
        permission = answer === 'granted' ? 'granted' : 'denied';
        return permission;
      },
      function () {
        permission = 'denied';
        return permission;
      }
    );
    if (typeof callback === 'function') asked.then(callback);
    return asked;
  };
  window.Notification = PelvarNotification;

  // Fase de bolha, no objeto global: links abertos com "_blank" ou com Ctrl/Shift vão
  // para o programa em vez de abrir outra janela.
  var protocols = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var target = event.target;
    var link = target && typeof target.closest === 'function' ? target.closest('a') : null;
    if (!link || !link.href) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    if (protocols.indexOf(link.protocol) < 0) return;
    event.preventDefault();
    send('plugin:opener|open_url', { url: link.href }).catch(ignore);
  });
})();
